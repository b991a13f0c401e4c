// Finding, starting and ending programs on Windows.

// First: it brings windows.h, which the system headers below need.
#include "agents/platform/windows/internal.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agents/platform/common.h"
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

// A folder named from a drive's root (C:\x, C:/x) or a share (\\server\x); others depend on
// the working folder or the current drive.
bool is_absolute_folder(std::wstring_view folder) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (folder.size() >= 3 && folder[1] == L':' && separator(folder[2])) {
    return (folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z');
  }
  return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]) &&
         !separator(folder[2]);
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

// ---- captured runs --------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

bool same_variable(std::wstring_view entry, std::wstring_view name) {
  // "=C:=C:\\dir" entries keep the current folder of each drive; their name starts after "=".
  const std::size_t equals = entry.find(L'=', 1);
  return equals != std::wstring_view::npos && equals == name.size() &&
         equal_ignoring_case(entry.substr(0, equals), name);
}

// This process's environment with `overrides` set on top, as CreateProcessW takes it: sorted
// by name without regard to case, each entry ended by a NUL, and one more at the end.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> names;
  for (const auto& [name, value] : overrides) names.push_back(windows_from_utf8(name));
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text = entry;
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::wstring& name) { return same_variable(text, name); })) {
        entries.emplace_back(text);
      }
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides) {
    entries.push_back(windows_from_utf8(name) + L"=" + windows_from_utf8(value));
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// An attribute list that lets the child inherit these handles and no other.
Result<AttributeList> inherit_only(std::array<HANDLE, 3>& handles) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* memory =
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size));
  if (memory == nullptr) return Error{"out of memory"};
  if (!::InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
    const DWORD error = ::GetLastError();
    ::HeapFree(::GetProcessHeap(), 0, memory);
    return os_error(error);
  }
  AttributeList list(memory);
  if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   sizeof(HANDLE) * handles.size(), nullptr, nullptr)) {
    return last_error();
  }
  return list;
}

// The read end of a pipe whose write end the child inherits.
struct ChildPipe {
  UniqueHandle read;
  UniqueHandle write;
};

Result<ChildPipe> child_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return last_error();
  ChildPipe pipe{UniqueHandle(read), UniqueHandle(write)};
  if (!::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0)) return last_error();
  return pipe;
}

// Reads what the pipe holds without blocking; closes it at the end of the stream.
void read_available(UniqueHandle& pipe, StreamCapture& capture) {
  char buffer[16384];
  while (pipe.valid()) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
      pipe.reset();  // every writer is gone
      return;
    }
    if (waiting == 0) return;
    DWORD got = 0;
    if (!::ReadFile(pipe.get(), buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr)) {
      pipe.reset();
      return;
    }
    capture.add(std::string_view(buffer, got));
  }
}

}  // namespace

Result<CapturedRun> SystemPlatform::run_captured(const CaptureRequest& request,
                                                 const CancelFlag& cancel) {
  if (request.argv.empty() || request.argv.front().empty() ||
      request.argv.front().find('"') != std::string::npos) {
    return Error{"cannot start a program without its full path"};
  }
  std::vector<std::wstring> argv;
  for (const auto& arg : request.argv) {
    if (arg.find('\0') != std::string::npos) return Error{"an argument holds a NUL character"};
    argv.push_back(windows_from_utf8(arg));
  }
  // CreateProcessW would hand a batch file to the command interpreter, which reads its
  // arguments with rules of its own.
  if (is_batch_file(argv.front())) {
    return Error{"a batch file runs only in the command interpreter: " + request.argv.front()};
  }

  auto out = child_pipe();
  if (!out) return out.error();
  auto err = child_pipe();
  if (!err) return err.error();
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input.valid()) return last_error();

  // Closing the job's last handle ends every process in it, whatever happens to this one.
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // And no breakaway limit: a child started with CREATE_BREAKAWAY_FROM_JOB is refused, so
  // nothing leaves the job.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return last_error();
  }

  std::array<HANDLE, 3> inherited{input.get(), out->write.get(), err->write.get()};
  auto attributes = inherit_only(inherited);
  if (!attributes) return attributes.error();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out->write.get();
  startup.StartupInfo.hStdError = err->write.get();
  startup.lpAttributeList = attributes->get();

  std::wstring command_line = windows_command_line(argv);
  std::wstring environment = environment_block(request.environment);
  const std::wstring folder = windows_from_utf8(request.working_folder);
  PROCESS_INFORMATION started{};
  const Clock::time_point start = Clock::now();
  // Suspended until it is in the job, so that nothing it starts escapes; no console window.
  if (!::CreateProcessW(argv.front().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                            EXTENDED_STARTUPINFO_PRESENT,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &started)) {
    return last_error();
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return os_error(error);
  }
  ::ResumeThread(thread.get());
  thread.reset();
  out->write.reset();
  err->write.reset();
  input.reset();

  CapturedRun run;
  StreamCapture out_capture(request.max_output_bytes, StreamCapture::Keep::head, request);
  StreamCapture err_capture(request.max_output_bytes, StreamCapture::Keep::tail, request);
  const auto pump = [&] {
    read_available(out->read, out_capture);
    read_available(err->read, err_capture);
  };
  const bool exited = wait_for_end(
      [&] {
        pump();
        return ::WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0;
      },
      cancel, start, request.time_limit, run);
  ::TerminateJobObject(job.get(), 1);
  ::WaitForSingleObject(process.get(), 5000);
  DWORD code = 1;
  if (exited && ::GetExitCodeProcess(process.get(), &code)) run.exit_code = static_cast<int>(code);
  const Clock::time_point drained = Clock::now() + drain_limit;
  while ((out->read.valid() || err->read.valid()) && Clock::now() < drained) {
    pump();
    ::Sleep(20);
  }
  keep_output(out_capture, err_capture, run);
  return run;
}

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
    // A relative entry names the working folder, which anyone may have filled.
    if (!is_absolute_folder(folder)) continue;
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
