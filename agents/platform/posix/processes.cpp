// Finding, starting and ending programs on POSIX.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "agents/platform/posix/internal.h"

extern char** environ;

namespace larkspan::platform {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts argv[0] (an absolute path) fully detached: the intermediate child exits at once, so
// the program is re-parented and never left as a zombie of this process. Everything the
// children run is async-signal-safe, because the host may have other threads.
bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      sigset_t all;
      sigemptyset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
      }
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execve(args[0], args.data(), environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  constexpr std::string_view deleted = " (deleted)";
  if (buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

}  // namespace

std::optional<std::string> SystemPlatform::find_on_path(std::string_view program) {
  // A native search: no process, and no character of the name is interpreted.
  if (program.empty() || program.find('/') != std::string_view::npos ||
      program.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr) return std::nullopt;
  std::string_view entries = path_variable;
  while (true) {
    auto colon = entries.find(':');
    std::string_view folder = entries.substr(0, colon);
    std::string candidate = join(folder.empty() ? "." : folder, program);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool SystemPlatform::start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<std::string> resolved = argv;
  if (argv.front().find('/') == std::string::npos) {
    auto found = find_on_path(argv.front());
    if (!found) return false;
    resolved.front() = *found;
  }
  return spawn_detached(resolved);
}

void SystemPlatform::terminate_processes(const std::vector<std::string>& executables) {
  // A candidate that is a link may point at a runtime other apps share (an Electron): only
  // a process started from the link itself is ours. A plain file is ours by its identity.
  struct Target {
    std::string executable;  // what /proc/PID/exe must read
    std::string started_as;  // argv[0] it must have been started with; empty: any
  };
  std::vector<Target> targets;
  for (const auto& executable : executables) {
    struct stat info {};
    if (::lstat(executable.c_str(), &info) != 0) continue;
    std::error_code error;
    auto canonical = std::filesystem::canonical(executable, error);
    if (error) continue;
    targets.push_back({canonical.string(), S_ISLNK(info.st_mode) ? executable : std::string()});
  }
  if (targets.empty()) return;

  std::vector<pid_t> killed;
  Directory proc(::opendir("/proc"));
  if (proc.get() == nullptr) return;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    std::string folder = "/proc/" + std::string(entry->d_name);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != me) continue;
    const std::string exe = read_link(folder + "/exe");
    if (exe.empty()) continue;
    std::string argv0;
    for (const auto& target : targets) {
      if (exe != target.executable) continue;
      if (!target.started_as.empty()) {
        if (argv0.empty()) {
          auto cmdline = read_file(folder + "/cmdline");
          if (cmdline) argv0 = cmdline->substr(0, cmdline->find('\0'));
        }
        // A bare name was found on PATH: accept it when our PATH finds the same link.
        const bool same =
            argv0 == target.started_as || (!argv0.empty() && argv0.find('/') == std::string::npos &&
                                           find_on_path(argv0) == target.started_as);
        if (!same) continue;
      }
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
        killed.push_back(static_cast<pid_t>(pid));
      }
      break;
    }
  }
  // Like a forced task kill, return only once the processes are gone (bounded).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (pid_t pid : killed) {
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(pid, 0) != 0) break;
      std::string status;
      if (auto text = read_file("/proc/" + std::to_string(pid) + "/stat"); text) status = *text;
      auto paren = status.rfind(')');
      if (paren != std::string::npos && paren + 2 < status.size() && status[paren + 2] == 'Z') {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void SystemPlatform::open_url(const std::string& url) { start_detached({"xdg-open", url}); }

void SystemPlatform::open_folder(const std::string& path) { start_detached({"xdg-open", path}); }

std::optional<std::string> SystemPlatform::program_version(const std::string&) {
  return std::nullopt;
}

}  // namespace larkspan::platform
