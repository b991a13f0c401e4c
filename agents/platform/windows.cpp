// Win32 implementation of the platform seam (the Windows desktop build).
// Every call goes through the wide-character APIs; text crosses this file as UTF-8.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "agents/platform/platform.h"
#include "agents/platform/windows_text.h"

namespace larkspan::platform {
namespace {

// Owns a kernel handle. Both "no handle" values of the API family count as empty.
class UniqueHandle {
 public:
  // Implements the platform interface on Win32, turning UTF-8 text into UTF-16 for the wide system
  // calls and converting results back. Small owning wrappers (UniqueHandle, FindHandle, the
  // deleters, AlgorithmProvider, HashObject, ComScope) release their handle, buffer or COM
  // initialisation when they leave scope, so early returns need no cleanup. Free helpers do the
  // shared work: error text, bounded reads, new-file writes, the PATH and PATHEXT search,
  // command-line quoting and base64. WindowsPlatform calls these helpers from its overrides, and
  // system_platform hands out one static instance of it.
  UniqueHandle() = default;
  // Takes ownership of the handle; either null or INVALID_HANDLE_VALUE leaves the object empty,
  // because CreateFileW and OpenProcess signal failure differently.
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // The source is left null, so only one object ever closes the handle.
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  // The current handle is closed first. The self check keeps `h = std::move(h)` from closing the
  // handle and then keeping it.
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes now so that a failing close can be reported.
  bool close() {
    if (!valid()) return true;
    // handle_ is cleared before CloseHandle runs, so a failed close is reported once and the
    // destructor does not try it again.
    return ::CloseHandle(std::exchange(handle_, nullptr)) != FALSE;
  }
  void reset() { (void)close(); }

 private:
  HANDLE handle_ = nullptr;
};

// Closing the handle releases the lock; unlocking first makes that immediate.
class LockedFile final : public FileLock {
 public:
  explicit LockedFile(UniqueHandle file) : file_(std::move(file)) {}
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  // Unlocks from offset 0 over the full MAXDWORD:MAXDWORD length, the same range lock_file locked;
  // the file_ member then closes the handle.
  ~LockedFile() override {
    OVERLAPPED whole{};
    ::UnlockFileEx(file_.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }

 private:
  UniqueHandle file_;
};

// FindFirstFileExW fails only with INVALID_HANDLE_VALUE, and its handle must go to FindClose, not
// CloseHandle.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (valid()) ::FindClose(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A program file mapped only for its resources: none of its code runs.
struct ModuleFreer {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using ResourceModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

struct RegistryKeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// Frees buffers the system allocates for the caller: FormatMessageW's text and the DPAPI output
// blobs.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
// Frees the path string from SHGetKnownFolderPath, which known_folder must release even when the
// call fails.
struct CoTaskMemDeleter {
  void operator()(wchar_t* memory) const { ::CoTaskMemFree(memory); }
};

class AlgorithmProvider {
 public:
  AlgorithmProvider() = default;
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  ~AlgorithmProvider() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  // BCrypt writes the new handle through this pointer; the destructor closes it only if it was
  // filled in.
  BCRYPT_ALG_HANDLE* out() { return &handle_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Declared after AlgorithmProvider in sha256_hex, so it is destroyed first, before its provider is
// closed.
class HashObject {
 public:
  HashObject() = default;
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  ~HashObject() {
    if (handle_ != nullptr) ::BCryptDestroyHash(handle_);
  }
  BCRYPT_HASH_HANDLE* out() { return &handle_; }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// The shell wants COM on the calling thread; balance only an initialisation made here.
class ComScope {
 public:
  ComScope() {
    HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // SUCCEEDED also covers S_FALSE (the thread already had COM), which still needs a matching
    // CoUninitialize. A thread set to another apartment model fails here and is left alone.
    initialised_ = SUCCEEDED(result);
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }

 private:
  bool initialised_ = false;
};

// Encodes one code point in 1 to 4 bytes. For example, U+00E9 becomes 0xC0|(0xE9>>6) = 0xC3
// followed by 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::wstring windows_from_utf8(std::string_view text) {
  // A zero-length input would make the size query fail, so empty text returns at once.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // This is the size query: with no buffer the call returns the number of wide characters needed,
  // and the second call fills exactly that many.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

// File names are arbitrary UTF-16 units; an unpaired surrogate becomes U+FFFD. Written out
// here so that the result does not depend on the Windows version's converter.
std::string windows_to_utf8(std::wstring_view text) {
  std::string out;
  // Each UTF-16 unit yields at least one byte, so the input length is a lower bound on the output
  // length.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Worked example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
      // then written as four bytes.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

namespace {

Error os_error(DWORD code) {
  wchar_t* raw = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in raw, hence the
  // cast of &raw. Language 0 lets the system pick the language.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<void, LocalFreeDeleter> owned(raw);
  std::wstring text = length == 0 ? std::wstring() : std::wstring(raw, length);
  // The system's texts end with a line break; the sentence's own period stays.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  // With no text, code 1234 reads "Unknown error 1234 (os error 1234)"; the number is appended in
  // both cases.
  std::string message =
      text.empty() ? "Unknown error " + std::to_string(code) : windows_to_utf8(text);
  return Error{message + " (os error " + std::to_string(code) + ")"};
}

// Must run right after the failing call, before anything else can overwrite the thread's last
// error.
Error last_error() { return os_error(::GetLastError()); }

UniqueHandle open_for_reading(const std::string& path) {
  // OPEN_EXISTING never creates the file. The share flags let other processes read, write, rename
  // or delete it while it is open.
  return UniqueHandle(::CreateFileW(windows_from_utf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Error too_large(const std::string& path, std::size_t max_bytes) {
  return Error{"larger than " + std::to_string(max_bytes) + " bytes: " + path};
}

// Reads to the end of an open file; more than `max_bytes` (the file may grow) fails.
Result<std::string> read_to_end(HANDLE file, const std::string& path, std::size_t max_bytes) {
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return last_error();
    }
    if (got == 0) break;
    content.append(buffer.data(), got);
    if (content.size() > max_bytes) return too_large(path, max_bytes);
  }
  return content;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_separator_char(char c) { return c == '\\' || c == '/'; }

std::optional<std::wstring> wide_environment_variable(const wchar_t* name) {
  // The first call returns the size including the NUL, and 0 for a variable that is not set.
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  // The second call returns the length without the NUL. A result that does not fit means the value
  // grew between the two calls, and it is treated as absent.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

// Splits on every semicolon, strips one pair of surrounding quotes and drops empty items. For
// example, `C:\a;"C:\b c";;` gives `C:\a` and `C:\b c`.
std::vector<std::wstring> split_list(std::wstring_view list) {
  std::vector<std::wstring> items;
  while (true) {
    auto semicolon = list.find(L';');
    std::wstring_view item = list.substr(0, semicolon);
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) items.emplace_back(item);
    if (semicolon == std::wstring_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return items;
}

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  // An ordinal comparison that ignores case, so the result does not depend on the user's locale.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Characters that would make a program name a path, a pattern or something else.
bool is_plain_file_name(std::wstring_view name) {
  // Rejects an empty name and names made only of dots, such as "." or "..", as well as control
  // characters and the characters reserved in file names.
  if (name.empty() || name.find_first_not_of(L'.') == std::wstring_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
  });
}

// Falls back to .COM;.EXE;.BAT;.CMD when PATHEXT is not set. Entries must be a dot followed by a
// plain name, so "EXE" and "." are dropped.
std::vector<std::wstring> executable_extensions() {
  std::wstring list = wide_environment_variable(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD");
  std::vector<std::wstring> extensions;
  for (auto& extension : split_list(list)) {
    if (extension.size() >= 2 && extension.front() == L'.' &&
        is_plain_file_name(std::wstring_view(extension).substr(1))) {
      extensions.push_back(std::move(extension));
    }
  }
  return extensions;
}

bool has_extension(std::wstring_view name, const std::vector<std::wstring>& extensions) {
  return std::any_of(extensions.begin(), extensions.end(), [&](const std::wstring& extension) {
    // The name must be longer than the extension, so "git.EXE" matches ".exe" but ".exe" alone has
    // no extension.
    return name.size() > extension.size() &&
           equal_ignoring_case(name.substr(name.size() - extension.size()), extension);
  });
}

// The file's name as stored (letter case included), when it exists and is not a folder.
std::optional<std::wstring> existing_file_name(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  // The result is the entry's cFileName, the name as stored, so a search for "git.EXE" can return
  // "Git.exe". Folders do not count.
  FindHandle find(
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid() || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return std::wstring(found.cFileName);
}

std::wstring join_wide(std::wstring_view base, std::wstring_view relative) {
  std::wstring out(base);
  if (!out.empty() && !is_separator(out.back())) out += L'\\';
  out += relative;
  return out;
}

// For example, "C:\a\b" gives "C:\a", while a name with no separator gives an empty view.
std::wstring_view folder_of(std::wstring_view path) {
  auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring_view::npos) return {};
  // Keep the root's separator: "C:\x" lives in "C:\", "\x" in "\".
  if (separator == 0 || (separator == 2 && path[1] == L':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

bool is_directory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so bytes go out in steps of at most 1 GiB. A partial write
    // only drops what was written and loops.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return ok();
}

Result<void> flush_and_close(UniqueHandle& file) {
  // The flush comes first so that the data is on disk before the handle closes; a failure to close
  // is reported too.
  if (!::FlushFileBuffers(file.get())) return last_error();
  if (!file.close()) return last_error();
  return ok();
}

// Creates a new file holding `bytes`, flushed to disk; a failed write leaves no file behind.
Result<void> write_new(const std::wstring& path, std::string_view bytes) {
  // CREATE_NEW fails when the name is taken, and share mode 0 keeps others out while the file is
  // written.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  auto written = write_all(file.get(), bytes);
  if (written) written = flush_and_close(file);
  if (!written) {
    // The handle must be closed before DeleteFileW, because a file held open without delete
    // sharing cannot be deleted.
    file.reset();
    ::DeleteFileW(path.c_str());
  }
  return written;
}

// Matches case-insensitively through has_extension, so "RUN.BAT" counts as well.
bool is_batch_file(std::wstring_view path) { return has_extension(path, {L".bat", L".cmd"}); }

// cmd.exe runs batch files and re-reads their command line with its own rules; a path holding
// any of these would be interpreted by it.
bool safe_for_command_interpreter(std::wstring_view path) {
  // Spaces are not listed because the program path is always quoted on the command line.
  return path.find_first_of(L"%!^&|<>\"()") == std::wstring_view::npos;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0xA5 becomes "a5".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

// Marks values made by protect_secret; unprotect_secret refuses any text without it.
constexpr std::string_view secret_prefix = "lkp1:";
// Ties the protected values to this program: other programs of the same user must name it.
constexpr char secret_entropy[] = "com.larkspan.desktop credentials";

DATA_BLOB blob_of(std::string_view bytes) {
  // The blob points into the caller's bytes without copying them, so they must outlive the call.
  // The const_cast is needed only because DATA_BLOB holds a mutable pointer.
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The string_view stops at the array's NUL, so the entropy is the text without its terminator, the
// same bytes for sealing and opening.
DATA_BLOB entropy_blob() { return blob_of(std::string_view(secret_entropy)); }

std::optional<std::string> to_base64(const DATA_BLOB& data) {
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call gives the buffer length; NOCRLF keeps the output on one line.
  if (!::CryptBinaryToStringA(data.pbData, data.cbData, flags, nullptr, &length)) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (!::CryptBinaryToStringA(data.pbData, data.cbData, flags, out.data(), &length)) {
    return std::nullopt;
  }
  out.resize(length);
  // The length the second call reports may still include a terminator or line end, so these are
  // trimmed from the back.
  while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n')) {
    out.pop_back();
  }
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // The decoder would skip line breaks and blanks; a protected value never holds any.
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  DWORD length = 0;
  const DWORD size = static_cast<DWORD>(text.size());
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr)) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &length, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The one Platform implementation in this file. It holds no state of its own; system_platform
// hands out a single instance.
class WindowsPlatform final : public Platform {
 public:
  OsKind kind() const override { return OsKind::windows; }
  std::string name() const override { return "win32"; }

  // Falls back to "." when the profile folder cannot be found.
  std::string home_dir() override { return known_folder(FOLDERID_Profile).value_or("."); }

  std::string local_app_data_dir() override {
    if (auto folder = known_folder(FOLDERID_LocalAppData)) return *folder;
    // The fallback mixes separators, for example "C:\Users\x\AppData/Local", which the wide file
    // calls accept.
    return join(home_dir(), "AppData/Local");
  }

  // Adds a backslash only when base is non-empty and lacks a trailing separator. So ("C:\a", "b")
  // gives "C:\a\b", ("C:\", "b") gives "C:\b", and ("", "b") gives "b".
  std::string join(std::string_view base, std::string_view relative) const override {
    std::string out(base);
    if (!out.empty() && !is_separator_char(out.back())) out += '\\';
    out += relative;
    return out;
  }

  // For example, "C:\a\b.txt" gives {"C:\a", "b.txt"}, "C:\b" keeps the root as {"C:\", "b"}, and
  // "b" gives {"", "b"}.
  PathParts split(std::string_view path) const override {
    auto separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) return {"", std::string(path)};
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    return {std::string(path.substr(0, root ? separator + 1 : separator)),
            std::string(path.substr(separator + 1))};
  }

  bool exists(const std::string& path) override {
    const std::wstring wide = windows_from_utf8(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    // A link exists only when its target does.
    UniqueHandle target(::CreateFileW(wide.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return target.valid();
  }

  Result<std::string> read_file(const std::string& path) override {
    UniqueHandle file = open_for_reading(path);
    if (!file.valid()) return last_error();
    return read_to_end(file.get(), path, std::numeric_limits<std::size_t>::max());
  }

  Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) override {
    UniqueHandle file = open_for_reading(path);
    if (!file.valid()) return last_error();
    // Pipes, consoles and other non-disk handles are refused before their size is read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Error{"not a regular file: " + path};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return last_error();
    // The size is checked up front, and read_to_end checks the same limit again in case the file
    // grows during the read.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
      return too_large(path, max_bytes);
    }
    return read_to_end(file.get(), path, max_bytes);
  }

  Result<void> create_directories(const std::string& path) override {
    std::wstring wide = windows_from_utf8(path);
    // Trailing separators are dropped but a drive root keeps its own, so "C:\a\b\\" becomes
    // "C:\a\b" and "C:\" stays as it is.
    while (wide.size() > 1 && is_separator(wide.back()) && !(wide.size() == 3 && wide[1] == L':')) {
      wide.pop_back();
    }
    return create_directory_chain(wide);
  }

  Result<void> create_private_directories(const std::string& path) override {
    // Folders under the profile inherit its per-user access list.
    return create_directories(path);
  }

  Result<std::optional<FileStatus>> file_status(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(windows_from_utf8(path).c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = ::GetLastError();
      // A missing file or missing parent folder gives an empty status rather than an error.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return std::optional<FileStatus>();
      }
      return os_error(error);
    }
    const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // The mode is built from the read-only attribute alone, 0444 or 0666, with no execute bits.
    // Anything that is not a folder counts as regular.
    return std::optional<FileStatus>(FileStatus{
        .size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
        .mode = read_only ? 0444u : 0666u,
        .regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
    });
  }

  Result<void> set_file_mode(const std::string& path, FileMode mode) override {
    const std::wstring wide = windows_from_utf8(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    // Only the owner-write bit 0200 matters: 0644 clears READONLY and 0444 sets it, while every
    // other bit is ignored.
    DWORD wanted = (mode & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                      : attributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == attributes) return ok();
    // An empty attribute set is written as FILE_ATTRIBUTE_NORMAL, the value that stands for no
    // attributes.
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileAttributesW(wide.c_str(), wanted)) return last_error();
    return ok();
  }

  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess) override {
    // Files under the profile inherit its per-user access list.
    return write_new(windows_from_utf8(path), bytes);
  }

  Result<void> replace_file(const std::string& from, const std::string& to) override {
    if (!::MoveFileExW(windows_from_utf8(from).c_str(), windows_from_utf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return ok();
  }

  Result<bool> move_to_new_name(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name.
    if (::MoveFileExW(windows_from_utf8(from).c_str(), windows_from_utf8(to).c_str(),
                      MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    // A taken name gives false; any other failure is an error.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    return os_error(error);
  }

  Result<void> remove_file(const std::string& path) override {
    if (!::DeleteFileW(windows_from_utf8(path).c_str())) return last_error();
    return ok();
  }

  Result<std::vector<std::string>> list_directory(const std::string& path) override {
    // The "*" pattern lists every entry. The names come in the order the system returns them, with
    // unpaired surrogates turned into U+FFFD.
    const std::wstring pattern = join_wide(windows_from_utf8(path), L"*");
    WIN32_FIND_DATAW found{};
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<std::string> names;
    if (!find.valid()) {
      // A drive root without entries has nothing to report, not even "." and "..".
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
      return last_error();
    }
    do {
      std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      names.push_back(windows_to_utf8(name));
    } while (::FindNextFileW(find.get(), &found));
    // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES counts as a normal end.
    if (::GetLastError() != ERROR_NO_MORE_FILES) return last_error();
    return names;
  }

  Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override {
    // OPEN_ALWAYS creates the lock file when it is missing; the share flags let other processes
    // open it so they can wait on the lock.
    UniqueHandle file(::CreateFileW(windows_from_utf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this blocks until the exclusive lock on the whole file is
    // granted. On failure, the handle closes as the function returns.
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      return last_error();
    }
    return std::unique_ptr<FileLock>(std::make_unique<LockedFile>(std::move(file)));
  }

  std::optional<std::string> find_on_path(std::string_view program) override {
    // A native search of PATH with PATHEXT: no process, and no character of the name is
    // interpreted (no patterns, no drive or folder parts).
    const std::wstring name = windows_from_utf8(program);
    // A NUL would cut the name short in the wide calls, so it is refused along with names that are
    // not plain file names.
    if (program.find('\0') != std::string_view::npos || !is_plain_file_name(name)) {
      return std::nullopt;
    }
    auto path_variable = wide_environment_variable(L"PATH");
    if (!path_variable) return std::nullopt;
    const std::vector<std::wstring> extensions = executable_extensions();
    std::vector<std::wstring> names;
    // A name that already ends in a PATHEXT extension is tried as it is; otherwise each extension
    // is appended in PATHEXT order.
    if (has_extension(name, extensions)) {
      names.push_back(name);
    } else {
      for (const auto& extension : extensions) names.push_back(name + extension);
    }
    // Each folder is tried with every candidate before the next folder. For example, with
    // ".COM;.EXE", "git" tries git.COM and then git.EXE in the first folder; finding Git.exe there
    // returns that folder joined with "Git.exe". The current folder is searched only if PATH lists
    // it.
    for (const auto& folder : split_list(*path_variable)) {
      for (const auto& candidate : names) {
        if (auto stored = existing_file_name(join_wide(folder, candidate))) {
          return windows_to_utf8(join_wide(folder, *stored));
        }
      }
    }
    return std::nullopt;
  }

  bool start_detached(const std::vector<std::string>& argv) override {
    // A program path never holds a quote; one here would only confuse the command line.
    if (argv.empty() || argv.front().empty() || argv.front().find('"') != std::string::npos) {
      return false;
    }
    std::vector<std::wstring> wide;
    wide.reserve(argv.size());
    for (const auto& arg : argv) {
      // A NUL inside any argument would cut it short in the wide command line, so the start is
      // refused.
      if (arg.find('\0') != std::string::npos) return false;
      wide.push_back(windows_from_utf8(arg));
    }
    // Only a bare name is looked up on PATH; a path with any separator is used as given.
    if (wide.front().find_first_of(L"\\/") == std::wstring::npos) {
      auto found = find_on_path(argv.front());
      if (!found) return false;
      wide.front() = windows_from_utf8(*found);
    }
    // Batch files are run by cmd.exe, which would read arguments and special characters with
    // its own rules: such a start is refused rather than put through the interpreter.
    if (is_batch_file(wide.front()) &&
        (wide.size() > 1 || !safe_for_command_interpreter(wide.front()))) {
      return false;
    }
    return create_process(wide);
  }

  void terminate_processes(const std::vector<std::string>& executables) override {
    std::vector<std::wstring> images;
    for (const auto& executable : executables) images.push_back(windows_from_utf8(executable));
    if (images.empty()) return;

    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return;
    std::vector<UniqueHandle> ended;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // Processes match by their image file name, ignoring case. This process is always skipped, and
    // the exit code given is 1.
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
      if (entry.th32ProcessID == self) continue;
      const std::wstring_view image = entry.szExeFile;
      if (std::none_of(images.begin(), images.end(), [&](const std::wstring& wanted) {
            return equal_ignoring_case(image, wanted);
          })) {
        continue;
      }
      UniqueHandle process(
          ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
      if (process.valid() && ::TerminateProcess(process.get(), 1)) {
        ended.push_back(std::move(process));
      }
    }
    // Like a forced task kill, return only once the processes are gone (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const auto& process : ended) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ::WaitForSingleObject(process.get(),
                            static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0)));
    }
  }

  void open_url(const std::string& url) override {
    ComScope com;
    ::ShellExecuteW(nullptr, L"open", windows_from_utf8(url).c_str(), nullptr, nullptr,
                    SW_SHOWNORMAL);
  }

  void open_folder(const std::string& path) override {
    // The explorer of this Windows installation, not whatever PATH offers first.
    std::wstring windows(MAX_PATH, L'\0');
    UINT length = ::GetWindowsDirectoryW(windows.data(), MAX_PATH);
    // A length of MAX_PATH or more means the folder did not fit in the buffer, and nothing is
    // opened.
    if (length == 0 || length >= MAX_PATH) return;
    windows.resize(length);
    (void)create_process({join_wide(windows, L"explorer.exe"), windows_from_utf8(path)});
  }

  std::optional<std::string> environment_variable(std::string_view name) override {
    auto value = wide_environment_variable(windows_from_utf8(name).c_str());
    if (!value) return std::nullopt;
    return windows_to_utf8(*value);
  }

  // The registry keys new processes take their environment from (as text, as the page shows
  // them): the user's, then the machine's.
  std::vector<StoredVariable> stored_environment_variable(std::string_view name) override {
    struct Place {
      HKEY root;
      const wchar_t* key;
      const char* text;
    };
    const Place places[] = {
        {HKEY_CURRENT_USER, L"Environment", "HKEY_CURRENT_USER\\Environment"},
        {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
         "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"},
    };
    std::vector<StoredVariable> found;
    const std::wstring value_name = windows_from_utf8(name);
    // The user's key comes first, then the machine's; a key or value that cannot be read is
    // skipped, so the result has zero to two entries.
    for (const Place& place : places) {
      HKEY opened = nullptr;
      if (::RegOpenKeyExW(place.root, place.key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
        continue;
      }
      RegistryKey key(opened);
      if (auto value = registry_text(key.get(), value_name)) {
        found.push_back({place.text, windows_to_utf8(*value)});
      }
    }
    return found;
  }

  std::optional<std::string> link_target(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(windows_from_utf8(path).c_str());
    // Unlike resolve_links, a path that is not a link gives nothing here instead of itself.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return std::nullopt;
    }
    return resolve_links(path);
  }

  Result<void> create_symbolic_link(const std::string& target, const std::string& path) override {
    // Without developer mode this needs a privilege; the failure is the system's.
    if (!::CreateSymbolicLinkW(windows_from_utf8(path).c_str(), windows_from_utf8(target).c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      return last_error();
    }
    return ok();
  }

  std::optional<std::string> program_version(const std::string& path) override {
    // As data and as an image resource: the file is mapped, nothing of it runs.
    ResourceModule module(
        ::LoadLibraryExW(windows_from_utf8(path).c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (module.get() == nullptr) return std::nullopt;
    // RT_VERSION, in its wide form.
    HRSRC resource =
        ::FindResourceW(module.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
    if (resource == nullptr) return std::nullopt;
    const DWORD size = ::SizeofResource(module.get(), resource);
    HGLOBAL loaded = ::LoadResource(module.get(), resource);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    // An empty or unloadable resource gives no version.
    if (bytes == nullptr || size == 0) return std::nullopt;
    return windows_resource_version(std::string_view(static_cast<const char*>(bytes), size));
  }

  std::optional<std::string> resolve_links(const std::string& path) override {
    const std::wstring wide = windows_from_utf8(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // A path that is missing or is not a link comes back unchanged.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return path;
    }
    UniqueHandle target(::CreateFileW(wide.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.valid()) return std::nullopt;
    std::wstring final_path(32768, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(target.get(), final_path.data(),
                                               static_cast<DWORD>(final_path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // 32768 wide characters is the longest path the system handles. A length at or above the
    // buffer size means it did not fit, and no path is returned.
    if (length == 0 || length >= final_path.size()) return std::nullopt;
    final_path.resize(length);
    // "\\?\C:\..." for drive paths, "\\?\UNC\server\..." for shares.
    if (final_path.starts_with(L"\\\\?\\UNC\\")) {
      // Dropping the 8 characters of the UNC prefix turns `\\?\UNC\srv\share\x` into
      // `\\srv\share\x`, and the 4-character prefix turns `\\?\C:\x` into `C:\x`.
      final_path = L"\\\\" + final_path.substr(8);
    } else if (final_path.starts_with(L"\\\\?\\")) {
      final_path = final_path.substr(4);
    }
    return windows_to_utf8(final_path);
  }

  std::int64_t unix_time() override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 reports 0.
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
  }

  std::string sha256_hex(std::string_view bytes) override {
    AlgorithmProvider algorithm;
    HashObject hash;
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(algorithm.out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(
            ::BCryptCreateHash(algorithm.get(), hash.out(), nullptr, 0, nullptr, 0, 0))) {
      // This method has no error path, so a hash provider that cannot start ends the process.
      std::abort();
    }
    while (!bytes.empty()) {
      // BCryptHashData takes a ULONG length, so the input is hashed in steps of at most 1 GiB.
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!BCRYPT_SUCCESS(::BCryptHashData(
              hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0))) {
        std::abort();
      }
      bytes.remove_prefix(chunk);
    }
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest, sizeof digest, 0))) std::abort();
    // 32 bytes is the SHA-256 digest size, which gives 64 lowercase hex digits.
    return hex(digest, sizeof digest);
  }

  Result<std::string> protect_secret(std::string_view plain) override {
    DATA_BLOB input = blob_of(plain);
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB output{};
    // Without CRYPTPROTECT_LOCAL_MACHINE the value is bound to the current user, and UI_FORBIDDEN
    // makes the call fail rather than show a prompt.
    if (!::CryptProtectData(&input, L"Larkspan Desktop credentials", &entropy, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &output)) {
      return last_error();
    }
    // The system-allocated output is freed on every path once it has been encoded.
    std::unique_ptr<void, LocalFreeDeleter> owned(output.pbData);
    auto text = to_base64(output);
    if (!text) return last_error();
    return std::string(secret_prefix) + *text;
  }

  Result<std::string> unprotect_secret(std::string_view text) override {
    const Error unreadable{"the protected value cannot be read"};
    if (!text.starts_with(secret_prefix)) return unreadable;
    auto sealed = from_base64(text.substr(secret_prefix.size()));
    if (!sealed) return unreadable;
    DATA_BLOB input = blob_of(*sealed);
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB output{};
    // The same entropy must be given as when sealing; any failure, including wrong entropy or
    // another user, gets the same unreadable error.
    if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &output)) {
      return unreadable;
    }
    std::unique_ptr<void, LocalFreeDeleter> owned(output.pbData);
    std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
    ::SecureZeroMemory(output.pbData, output.cbData);
    return plain;
  }

 private:
  static std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
    // An empty path is treated as unknown, just like a failed lookup.
    if (FAILED(result) || raw == nullptr || *raw == L'\0') return std::nullopt;
    return windows_to_utf8(raw);
  }

  // A string value (REG_SZ or REG_EXPAND_SZ, not expanded) of an open key.
  static std::optional<std::wstring> registry_text(HKEY key, const std::wstring& name) {
    // RRF_NOEXPAND returns REG_EXPAND_SZ values with their %NAME% references untouched.
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD bytes = 0;
      if (::RegGetValueW(key, nullptr, name.c_str(), flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS) {
        return std::nullopt;
      }
      // One extra wide character leaves room for the terminator RegGetValueW adds when the stored
      // string lacks one; trailing NULs are stripped afterwards.
      std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
      LSTATUS status =
          ::RegGetValueW(key, nullptr, name.c_str(), flags, nullptr, value.data(), &got);
      if (status == ERROR_MORE_DATA) continue;  // grew between the two calls
      if (status != ERROR_SUCCESS) return std::nullopt;
      value.resize(got / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      return value;
    }
    // After four attempts in which the value grew each time, it is treated as absent.
    return std::nullopt;
  }

  static Result<void> create_directory_chain(const std::wstring& path) {
    // Recursion runs from the root down. For example, "C:\a\b" first ensures "C:\a", which stops
    // at the existing "C:\", then makes "C:\a" and finally "C:\a\b".
    if (path.empty() || is_directory(path)) return ok();
    std::wstring_view parent = folder_of(path);
    // A root such as "C:\" is its own folder, so the size check ends the recursion there.
    if (!parent.empty() && parent.size() < path.size()) {
      if (auto made = create_directory_chain(std::wstring(parent)); !made) return made;
    }
    if (::CreateDirectoryW(path.c_str(), nullptr)) return ok();
    const DWORD error = ::GetLastError();
    // Made meanwhile by someone else.
    if (error == ERROR_ALREADY_EXISTS && is_directory(path)) return ok();
    return os_error(error);
  }

  static bool create_process(const std::vector<std::wstring>& argv) {
    std::wstring command_line = windows_command_line(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Nothing of ours is inherited, and the program outlives this process.
    if (!::CreateProcessW(argv.front().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started)) {
      return false;
    }
    // Both handles close at once on return; the started process keeps running.
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    return true;
  }
};

}  // namespace

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (std::size_t index = 0; index < argv.size(); ++index) {
    const std::wstring& arg = argv[index];
    if (index > 0) line += L' ';
    if (index == 0) {
      // The program name is read up to the next quote, without backslash escapes; a path
      // cannot hold a quote, so quoting it whole is always right.
      line += L'"';
      line += arg;
      line += L'"';
      continue;
    }
    // An argument with no blank, tab, newline or quote passes unquoted, backslashes included; an
    // empty argument becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal except before a quote, where each one must be doubled.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // Before the closing quote, too.
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::optional<std::string> windows_resource_version(std::string_view block) {
  // VS_VERSIONINFO: three WORDs, the key L"VS_VERSION_INFO" with its NUL, padding to a
  // 32-bit boundary, then VS_FIXEDFILEINFO.
  constexpr std::size_t header = 6;
  constexpr std::wstring_view key = L"VS_VERSION_INFO";
  // 6 + (15 + 1) × 2 = 38 bytes, rounded up to a 4-byte boundary, puts the fixed part at 40; its
  // 13 DWORDs take 52 bytes.
  constexpr std::size_t fixed_offset = (header + (key.size() + 1) * 2 + 3) & ~std::size_t{3};
  constexpr std::size_t fixed_size = 13 * 4;
  auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(block[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(block[at + 1])) << 8;
  };
  auto dword = [&](std::size_t at) {
    return static_cast<std::uint32_t>(word(at)) | static_cast<std::uint32_t>(word(at + 2)) << 16;
  };
  if (block.size() < fixed_offset + fixed_size) return std::nullopt;
  const std::size_t length = word(0);
  // The block's own length must cover the fixed part and fit inside the resource, and the value
  // length must hold all 52 bytes.
  if (length < fixed_offset + fixed_size || length > block.size()) return std::nullopt;
  if (word(2) < fixed_size) return std::nullopt;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    const unsigned expected = i < key.size() ? static_cast<unsigned>(key[i]) : 0u;
    if (word(header + i * 2) != expected) return std::nullopt;
  }
  // The fixed part must begin with its signature value, or the block is not accepted as version
  // data.
  if (dword(fixed_offset) != 0xFEEF04BDu) return std::nullopt;
  // dwProductVersionMS and dwProductVersionLS.
  const std::uint32_t high = dword(fixed_offset + 16);
  const std::uint32_t low = dword(fixed_offset + 20);
  std::string text = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFFu) + "." +
                     std::to_string(low >> 16);
  if ((low & 0xFFFFu) != 0) text += "." + std::to_string(low & 0xFFFFu);
  return text;
}

Platform& system_platform() {
  // A function-local static is built on the first call, with initialisation the language makes
  // thread-safe, and every call returns the same object.
  static WindowsPlatform instance;
  return instance;
}

}  // namespace larkspan::platform
