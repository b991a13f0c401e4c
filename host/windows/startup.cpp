#include <windows.h>
// CommandLineToArgvW needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "agents/platform/windows_text.h"
#include "host/startup.h"

namespace larkspan::host {
namespace {

bool has_handle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The program is windowed, so a console only exists when the caller has one. Streams the
// caller redirected (pipes, files) are already ours and stay as they are.
void attach_parent_console() {
  const bool had_output = has_handle(STD_OUTPUT_HANDLE);
  const bool had_error = has_handle(STD_ERROR_HANDLE);
  if (had_output && had_error) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* reopened = nullptr;
  if (!had_output) ::freopen_s(&reopened, "CONOUT$", "w", stdout);
  if (!had_error) ::freopen_s(&reopened, "CONOUT$", "w", stderr);
}

struct LocalFree {
  void operator()(wchar_t** pointer) const { ::LocalFree(pointer); }
};

}  // namespace

std::vector<std::string> start_process(int argc, char** argv) {
  attach_parent_console();
  // The narrow argv is in the ANSI code page; the wide command line keeps every character.
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFree> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(platform::windows_to_utf8(wide.get()[i]));
  return arguments;
}

}  // namespace larkspan::host
