// Finding, starting and ending programs on Windows.

// First: it brings windows.h, which the system headers below need.
#include "agents/platform/windows/internal.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "agents/platform/windows_text.h"

namespace larkspan::platform {
namespace {

// The shell wants COM on the calling thread; balance only an initialisation made here.
class ComScope {
 public:
  ComScope() {
    HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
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
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Characters that would make a program name a path, a pattern or something else.
bool is_plain_file_name(std::wstring_view name) {
  if (name.empty() || name.find_first_not_of(L'.') == std::wstring_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
  });
}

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
    return name.size() > extension.size() &&
           equal_ignoring_case(name.substr(name.size() - extension.size()), extension);
  });
}

// The file's name as stored (letter case included), when it exists and is not a folder.
std::optional<std::wstring> existing_file_name(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  FindHandle find(
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid() || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return std::wstring(found.cFileName);
}

bool is_batch_file(std::wstring_view path) { return has_extension(path, {L".bat", L".cmd"}); }

// cmd.exe runs batch files and re-reads their command line with its own rules; a path holding
// any of these would be interpreted by it.
bool safe_for_command_interpreter(std::wstring_view path) {
  return path.find_first_of(L"%!^&|<>\"()") == std::wstring_view::npos;
}

bool create_process(const std::vector<std::wstring>& argv) {
  std::wstring command_line = windows_command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Nothing of ours is inherited, and the program outlives this process.
  if (!::CreateProcessW(argv.front().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  return true;
}

}  // namespace

std::optional<std::string> SystemPlatform::find_on_path(std::string_view program) {
  // A native search of PATH with PATHEXT: no process, and no character of the name is
  // interpreted (no patterns, no drive or folder parts).
  const std::wstring name = windows_from_utf8(program);
  if (program.find('\0') != std::string_view::npos || !is_plain_file_name(name)) {
    return std::nullopt;
  }
  auto path_variable = wide_environment_variable(L"PATH");
  if (!path_variable) return std::nullopt;
  const std::vector<std::wstring> extensions = executable_extensions();
  std::vector<std::wstring> names;
  if (has_extension(name, extensions)) {
    names.push_back(name);
  } else {
    for (const auto& extension : extensions) names.push_back(name + extension);
  }
  for (const auto& folder : split_list(*path_variable)) {
    for (const auto& candidate : names) {
      if (auto stored = existing_file_name(join_wide(folder, candidate))) {
        return windows_to_utf8(join_wide(folder, *stored));
      }
    }
  }
  return std::nullopt;
}

bool SystemPlatform::start_detached(const std::vector<std::string>& argv) {
  // A program path never holds a quote; one here would only confuse the command line.
  if (argv.empty() || argv.front().empty() || argv.front().find('"') != std::string::npos) {
    return false;
  }
  std::vector<std::wstring> wide;
  wide.reserve(argv.size());
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos) return false;
    wide.push_back(windows_from_utf8(arg));
  }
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

void SystemPlatform::terminate_processes(const std::vector<std::string>& executables) {
  std::vector<std::wstring> images;
  for (const auto& executable : executables) images.push_back(windows_from_utf8(executable));
  if (images.empty()) return;

  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return;
  std::vector<UniqueHandle> ended;
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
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

void SystemPlatform::open_url(const std::string& url) {
  ComScope com;
  ::ShellExecuteW(nullptr, L"open", windows_from_utf8(url).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

void SystemPlatform::open_folder(const std::string& path) {
  // The explorer of this Windows installation, not whatever PATH offers first.
  std::wstring windows(MAX_PATH, L'\0');
  UINT length = ::GetWindowsDirectoryW(windows.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  windows.resize(length);
  (void)create_process({join_wide(windows, L"explorer.exe"), windows_from_utf8(path)});
}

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

}  // namespace larkspan::platform
