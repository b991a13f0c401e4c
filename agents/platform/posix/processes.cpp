// Finding, starting and ending programs on POSIX.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "agents/platform/common.h"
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

// ---- captured runs --------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// This process's environment with `overrides` set on top, as execve takes it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (std::none_of(overrides.begin(), overrides.end(),
                     [&](const auto& item) { return item.first == name; })) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Every process below `root`, read from the parent links of /proc: found before the group is
// ended, so that one which started a session of its own is ended too.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  Directory proc(::opendir("/proc"));
  if (proc.get() == nullptr) return {};
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    FileDescriptor stat(
        ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat.valid()) continue;
    std::array<char, 512> buffer{};
    const ssize_t got = ::read(stat.get(), buffer.data(), buffer.size() - 1);
    if (got <= 0) continue;
    // "PID (NAME) STATE PPID ...": the name may hold anything, so read after its last ")".
    const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t paren = text.rfind(')');
    if (paren == std::string_view::npos || paren + 4 >= text.size()) continue;
    const long parent = std::strtol(text.data() + paren + 4, nullptr, 10);
    children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (std::find(found.begin(), found.end(), it->second) != found.end()) continue;
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

// Ends the tree of `leader`, which has not been reaped yet: while it is a zombie its id
// cannot name another process group.
void end_tree(pid_t leader) {
  const std::vector<pid_t> below = descendants(leader);
  ::kill(-leader, SIGKILL);
  for (pid_t pid : below) ::kill(pid, SIGKILL);
}

// The exit code of a wait status: 128 + the signal for a program a signal ended.
int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

class Pipe {
 public:
  Result<void> open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return last_error();
    read_.emplace(ends[0]);
    write_.emplace(ends[1]);
    return ok();
  }
  int read_end() const { return read_->get(); }
  int write_end() const { return write_->get(); }
  void close_write_end() { write_.reset(); }
  void close_read_end() { read_.reset(); }
  bool open_for_reading() const { return read_.has_value(); }

 private:
  std::optional<FileDescriptor> read_;
  std::optional<FileDescriptor> write_;
};

// Reads what is there; closes the read end at the end of the stream.
void read_available(Pipe& pipe, StreamCapture& capture) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(pipe.read_end(), buffer, sizeof buffer);
    if (got > 0) {
      capture.add(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    pipe.close_read_end();
    return;
  }
}

// Waits up to `wait` for output on the open pipes and reads it.
void pump(std::array<Pipe*, 2> pipes, std::array<StreamCapture*, 2> captures,
          std::chrono::milliseconds wait) {
  std::array<pollfd, 2> polled{};
  std::array<std::size_t, 2> which{};
  nfds_t count = 0;
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    if (!pipes[i]->open_for_reading()) continue;
    polled[count] = pollfd{.fd = pipes[i]->read_end(), .events = POLLIN, .revents = 0};
    which[count++] = i;
  }
  if (count == 0) {
    std::this_thread::sleep_for(wait);
    return;
  }
  if (::poll(polled.data(), count, static_cast<int>(wait.count())) <= 0) return;
  for (nfds_t k = 0; k < count; ++k) {
    if (polled[k].revents != 0) read_available(*pipes[which[k]], *captures[which[k]]);
  }
}

// posix_spawn's attributes and file actions, released with it.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Result<CapturedRun> SystemPlatform::run_captured(const CaptureRequest& request,
                                                 const CancelFlag& cancel) {
  if (request.argv.empty() || !request.argv.front().starts_with('/')) {
    return Error{"cannot start a program without its full path"};
  }
  for (const auto& arg : request.argv) {
    if (arg.find('\0') != std::string::npos) return Error{"an argument holds a NUL character"};
  }
  Pipe out;
  Pipe err;
  if (auto opened = out.open(); !opened) return opened.error();
  if (auto opened = err.open(); !opened) return opened.error();

  SpawnSetup setup;
  // A group of its own, so that the whole tree can be ended; signals as a fresh program has them.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setflags(
      &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out.write_end(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err.write_end(), STDERR_FILENO);
  if (!request.working_folder.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder.c_str());
  }
  // Nothing else of this process reaches the program.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  std::vector<std::string> args = request.argv;
  std::vector<std::string> environment = child_environment(request.environment);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(environment);
  pid_t pid = 0;
  const Clock::time_point started = Clock::now();
  if (const int failed = ::posix_spawn(&pid, argv.front(), &setup.actions, &setup.attributes,
                                       argv.data(), envp.data());
      failed != 0) {
    return os_error(failed);
  }
  out.close_write_end();
  err.close_write_end();
  ::fcntl(out.read_end(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end(), F_SETFL, O_NONBLOCK);

  CapturedRun run;
  StreamCapture out_capture(request.max_output_bytes, StreamCapture::Keep::head);
  StreamCapture err_capture(request.max_output_bytes, StreamCapture::Keep::tail);
  const std::array<Pipe*, 2> pipes{&out, &err};
  const std::array<StreamCapture*, 2> captures{&out_capture, &err_capture};
  const bool exited = wait_for_end(
      [&] {
        pump(pipes, captures, std::chrono::milliseconds(50));
        siginfo_t info{};
        // WNOWAIT: the leader stays a zombie until its group is ended.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != pid) {
          return false;
        }
        run.exit_code = exit_code_of(info);
        return true;
      },
      cancel, started, request.time_limit, run);
  end_tree(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!exited) run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Clock::time_point drained = Clock::now() + drain_limit;
  while ((out.open_for_reading() || err.open_for_reading()) && Clock::now() < drained) {
    pump(pipes, captures, std::chrono::milliseconds(50));
  }
  keep_output(out_capture, err_capture, run);
  return run;
}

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
    // An empty or relative entry names the working folder, which anyone may have filled.
    if (folder.starts_with('/')) {
      std::string candidate = join(folder, program);
      if (is_executable_file(candidate)) return candidate;
    }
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
