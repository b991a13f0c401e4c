// Finding, starting and ending programs on POSIX.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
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

// ---- the keeper of a captured run's tree ----------------------------------------------
//
// A run's program is started by a keeper: a forked copy of this process that is the child
// subreaper (PR_SET_CHILD_SUBREAPER) of everything the program starts. Whatever leaves the
// program's tree (a double fork, a session of its own) is handed to the keeper instead of to
// init, so the keeper can always find and end all of it. It does so when this process says so
// or goes away (the control pipe ends), after reporting the program's start and exit.
//
// Between fork and _exit the keeper makes system calls only: the host's other threads may
// have held a lock (the allocator's, stdio's) at the moment of the fork, and in the copy
// nothing would ever release it.

// What the keeper reports on the status pipe: first the start, then the program's exit.
struct KeeperReport {
  enum Kind : int { started, exited };
  int kind = started;
  int value = 0;  // started: 0, or the errno the start failed with; exited: the exit code
};

// Everything the keeper uses, made before the fork.
struct KeeperPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_folder;  // null: this process's
  int out;                     // write ends for the program's standard output and error
  int err;
  int control;  // read end: a byte or its end makes the keeper end the tree
  int status;   // write end: KeeperReport records
};

// Where the keeper moves the descriptors it keeps, once every other one is closed.
enum KeeperFd : int {
  keeper_out = 3,
  keeper_err,
  keeper_control,
  keeper_status,
  keeper_first_free
};

void write_report(int fd, KeeperReport report) {
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// The parent process id in /proc/PID/stat ("PID (NAME) STATE PPID ..."), read into a stack
// buffer; -1 when it cannot be read. The name may hold anything: read after its last ")".
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = pid_text; *c != '\0' && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[256];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return -1;
  ssize_t paren = got - 1;
  while (paren >= 0 && text[paren] != ')') --paren;
  if (paren < 0 || paren + 4 >= got) return -1;
  pid_t parent = 0;
  for (ssize_t i = paren + 4; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
    parent = parent * 10 + (text[i] - '0');
  }
  return parent;
}

// Sends SIGKILL to every child of this process (found through /proc); false when it has none.
bool kill_children() {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  const pid_t self = ::getpid();
  bool any = false;
  alignas(dirent64) char entries[4096];
  for (;;) {
    const ssize_t got = ::getdents64(proc, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      if (parent_of(entry->d_name) != self) continue;
      pid_t pid = 0;
      for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      ::kill(pid, SIGKILL);
      any = true;
    }
  }
  ::close(proc);
  return any;
}

// Closes every descriptor from `first` on, except `kept` (-1: none).
void close_from(int first, int kept) {
  const auto range = [](int low, int high) {
    if (low > high) return;
    if (::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0) return;
    // Kernels before 5.9: one by one, up to the descriptor limit.
    rlimit limit{};
    const int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                         ? static_cast<int>(limit.rlim_cur) - 1
                         : 65535;
    for (int fd = low; fd <= std::min(high, last); ++fd) ::close(fd);
  };
  if (kept < first) return range(first, std::numeric_limits<int>::max());
  range(first, kept - 1);
  range(kept + 1, std::numeric_limits<int>::max());
}

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Signals as a fresh program has them; `ignore_pipe` leaves SIGPIPE ignored.
void default_signals(bool ignore_pipe) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  if (ignore_pipe) {
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The program, in the keeper's child: its streams in place, nothing else of ours open.
[[noreturn]] void exec_program(const KeeperPlan& plan, int failed) {
  ::setpgid(0, 0);
  default_signals(false);
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(keeper_out, STDOUT_FILENO) < 0 ||
      ::dup2(keeper_err, STDERR_FILENO) < 0 ||
      (plan.working_folder != nullptr && ::chdir(plan.working_folder) != 0)) {
    write_report(failed, {KeeperReport::started, errno});
    ::_exit(127);
  }
  // `failed` is closed by a successful exec (close-on-exec), and stays open until then.
  close_from(STDERR_FILENO + 1, failed);
  ::execve(plan.program, plan.argv, plan.envp);
  write_report(failed, {KeeperReport::started, errno});
  ::_exit(127);
}

[[noreturn]] void run_keeper(const KeeperPlan& plan) {
  // Orphans below us come here, not to init.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Out of the host's group: a Ctrl-C meant for it must not end the keeper before the tree.
  ::setpgid(0, 0);
  default_signals(true);
  // Keep four descriptors, at fixed places (by way of places above any in use), and no other.
  const int kept[] = {plan.out, plan.err, plan.control, plan.status};
  int moved[4];
  for (int i = 0; i < 4; ++i) moved[i] = ::fcntl(kept[i], F_DUPFD, int{keeper_first_free});
  for (int i = 0; i < 4; ++i) ::dup2(moved[i], keeper_out + i);
  close_from(keeper_first_free, -1);

  int failed[2];
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    write_report(keeper_status, {KeeperReport::started, errno});
    ::_exit(1);
  }
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::close(failed[0]);
    exec_program(plan, failed[1]);
  }
  ::close(failed[1]);
  ::close(keeper_out);
  ::close(keeper_err);
  KeeperReport start{KeeperReport::started, leader < 0 ? errno : 0};
  if (leader > 0) {
    KeeperReport failure{};
    ssize_t got = 0;
    while ((got = ::read(failed[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) start.value = failure.value;
  }
  ::close(failed[0]);
  write_report(keeper_status, start);

  bool leader_reported = leader <= 0;
  const auto reap = [&](int options) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, options);
    if (pid == leader && !leader_reported) {
      if (start.value == 0)
        write_report(keeper_status, {KeeperReport::exited, exit_code_of(status)});
      leader_reported = true;
    }
    return pid;
  };
  if (start.value == 0) {
    // Reap what ends (the program's exit is reported) until told to end the tree.
    for (;;) {
      pollfd control{.fd = keeper_control, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&control, 1, 20);
      while (reap(WNOHANG) > 0) {
      }
      if (ready > 0) break;
    }
  }
  // Each round ends every child; their own children then come here, for the next round.
  if (leader > 0) ::kill(-leader, SIGKILL);
  for (;;) {
    kill_children();
    if (reap(0) < 0 && errno == ECHILD) break;
  }
  ::_exit(0);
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

// The next report of the keeper, when a whole one is there (the pipe is non-blocking), or,
// with `wait`, once it comes. None at the end of the pipe.
std::optional<KeeperReport> read_report(int fd, bool wait) {
  KeeperReport report;
  for (;;) {
    if (wait) {
      pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
    }
    const ssize_t got = ::read(fd, &report, sizeof report);
    if (got == static_cast<ssize_t>(sizeof report)) return report;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait) continue;
    // Reports are written whole (they are smaller than PIPE_BUF): anything else is the end.
    return std::nullopt;
  }
}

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
  Pipe control;
  Pipe status;
  for (Pipe* pipe : {&out, &err, &control, &status}) {
    if (auto opened = pipe->open(); !opened) return opened.error();
  }

  std::vector<std::string> args = request.argv;
  std::vector<std::string> environment = child_environment(request.environment);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(environment);
  const KeeperPlan plan{
      .program = argv.front(),
      .argv = argv.data(),
      .envp = envp.data(),
      .working_folder = request.working_folder.empty() ? nullptr : request.working_folder.c_str(),
      .out = out.write_end(),
      .err = err.write_end(),
      .control = control.read_end(),
      .status = status.write_end(),
  };
  const Clock::time_point started = Clock::now();
  const pid_t keeper = ::fork();
  if (keeper == 0) run_keeper(plan);
  if (keeper < 0) return last_error();
  out.close_write_end();
  err.close_write_end();
  control.close_read_end();
  status.close_write_end();
  // Once the keeper has ended the tree, it exits.
  const auto end_keeper = [&] {
    control.close_write_end();
    while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
  };

  const auto start = read_report(status.read_end(), true);
  if (!start || start->kind != KeeperReport::started || start->value != 0) {
    end_keeper();
    return start && start->value != 0 ? os_error(start->value)
                                      : Error{"the program's keeper ended before starting it"};
  }
  ::fcntl(out.read_end(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end(), F_SETFL, O_NONBLOCK);
  ::fcntl(status.read_end(), F_SETFL, O_NONBLOCK);

  CapturedRun run;
  StreamCapture out_capture(request.max_output_bytes, StreamCapture::Keep::head, request);
  StreamCapture err_capture(request.max_output_bytes, StreamCapture::Keep::tail, request);
  const std::array<Pipe*, 2> pipes{&out, &err};
  const std::array<StreamCapture*, 2> captures{&out_capture, &err_capture};
  const bool exited = wait_for_end(
      [&] {
        pump(pipes, captures, std::chrono::milliseconds(50));
        const auto report = read_report(status.read_end(), false);
        if (!report || report->kind != KeeperReport::exited) return false;
        run.exit_code = report->value;
        return true;
      },
      cancel, started, request.time_limit, run);
  end_keeper();
  if (!exited) {
    // Ended by the keeper: the code of the signal that ended it.
    if (const auto report = read_report(status.read_end(), false)) run.exit_code = report->value;
  }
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
