// UTF-8 and UTF-16 text, and the system's error texts, on Windows.

#include <memory>
#include <string>

#include "agents/formats/utf8.h"
#include "agents/platform/windows/internal.h"
#include "agents/platform/windows_text.h"

namespace larkspan::platform {

std::wstring windows_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

// File names are arbitrary UTF-16 units; an unpaired surrogate becomes U+FFFD. Written out
// here so that the result does not depend on the Windows version's converter.
std::string windows_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      agents::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      agents::append_utf8(out, 0xFFFD);
    } else {
      agents::append_utf8(out, unit);
    }
  }
  return out;
}

Error os_error(DWORD code) {
  wchar_t* raw = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<void, LocalFreeDeleter> owned(raw);
  std::wstring text = length == 0 ? std::wstring() : std::wstring(raw, length);
  // The system's texts end with a line break; the sentence's own period stays.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  std::string message =
      text.empty() ? "Unknown error " + std::to_string(code) : windows_to_utf8(text);
  return Error{message + " (os error " + std::to_string(code) + ")"};
}

Error last_error() { return os_error(::GetLastError()); }

}  // namespace larkspan::platform
