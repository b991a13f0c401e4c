#pragma once
// The one seam between the agent operations and the operating system.
// Shared logic calls only these; each OS has one implementation file.
// Tests derive from Platform to inject failures (a rename that fails, a crash mid-write).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/result.h"

namespace larkspan::platform {

enum class OsKind { linux_desktop, windows };

// Who may read a file we create: key-carrying files are private to the user (0600 on POSIX).
enum class FileAccess { standard, private_to_user };

// Permission bits as POSIX has them (0644). Windows keeps only the read-only attribute: it
// reports 0444 for a read-only file and 0666 otherwise, and honours only the 0200 bit.
using FileMode = std::uint32_t;

struct FileStatus {
  std::uint64_t size = 0;
  FileMode mode = 0;
  bool regular = true;  // not a folder, device or pipe
  // Which file this is, and when it last changed (ns since 1970; on POSIX the inode's change
  // time, which no unpacking tool can set back): another file put in its place, or the same one
  // rewritten, gives other values. 0 where the OS does not say.
  std::uint64_t file_id = 0;
  std::int64_t changed_ns = 0;
};

// An exclusive lock, held until this object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

struct PathParts {
  std::string folder;  // "" when the path has no folder part
  std::string name;
};

struct StoredVariable {
  std::string source;  // e.g. the registry key, as text
  std::string value;
};

// Raised by another thread to end what an operation waits for (a program run to its end).
class CancelFlag {
 public:
  void raise() { raised_.store(true); }
  bool raised() const { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
};

// Rewrites an output stream as it is read, before what is kept of it is cut (to hide what the
// page must not see, wherever a cut falls).
class StreamFilter {
 public:
  virtual ~StreamFilter() = default;
  // Appends to `out` what `bytes` come to; it may hold some back until more arrives.
  virtual void feed(std::string_view bytes, std::string& out) = 0;
  // The stream ended: appends what it still holds.
  virtual void finish(std::string& out) = 0;
};

// A program to run to its end with its output captured.
struct CaptureRequest {
  std::vector<std::string> argv;  // argv[0]: the program's full path
  std::string working_folder;
  // Set on top of this process's environment, each replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  std::chrono::milliseconds time_limit{0};
  std::size_t max_output_bytes = 0;  // kept of each stream
  // Makes the filter of each output stream; none: the streams are kept as they are read.
  std::function<std::unique_ptr<StreamFilter>()> filter{};
};

struct CapturedRun {
  enum class End { exited, timed_out, cancelled };
  End end = End::exited;
  int exit_code = 0;  // when it exited; a program ended by a signal has 128 + its number
  // Each after the request's filter.
  std::string out;  // the first max_output_bytes of standard output: where an answer starts
  std::string err;  // the last max_output_bytes of standard error: where a log ends
  bool out_cut = false;
  bool err_cut = false;
  std::chrono::milliseconds duration{0};  // from the start to the end or the stop
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual OsKind kind() const = 0;
  // The value reported to the page as `platform`.
  virtual std::string name() const = 0;

  // Known folders; never fail (they fall back as documented per OS).
  virtual std::string home_dir() = 0;
  virtual std::string local_app_data_dir() = 0;
  // Appends a relative part (forward slashes kept) to a base with the OS separator.
  virtual std::string join(std::string_view base, std::string_view relative) const = 0;
  virtual PathParts split(std::string_view path) const = 0;

  // Files. Errors carry "<system description> (os error N)".
  virtual bool exists(const std::string& path) = 0;
  virtual Result<std::string> read_file(const std::string& path) = 0;
  // Reads a regular file of at most `max_bytes`; anything larger or not a regular file (a FIFO,
  // a device) fails without being read. For files other programs leave, whose size is unknown.
  virtual Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) = 0;
  virtual Result<void> create_directories(const std::string& path) = 0;
  // The same, but every folder it makes is private to the user (0700 whatever the umask).
  virtual Result<void> create_private_directories(const std::string& path) = 0;
  // Size and mode of what the path names (links followed); none when nothing is there.
  virtual Result<std::optional<FileStatus>> file_status(const std::string& path) = 0;
  virtual Result<void> set_file_mode(const std::string& path, FileMode mode) = 0;
  // Creates a new file (failing if it exists), writes every byte and flushes it to disk.
  virtual Result<void> write_new_file(const std::string& path, std::string_view bytes,
                                      FileAccess access) = 0;
  // Atomically puts `from` in place of `to`, replacing it.
  virtual Result<void> replace_file(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to` only when nothing has that name: false (nothing moved) when it does.
  virtual Result<bool> move_to_new_name(const std::string& from, const std::string& to) = 0;
  virtual Result<void> remove_file(const std::string& path) = 0;
  virtual Result<std::vector<std::string>> list_directory(const std::string& path) = 0;
  // A new, empty folder only this user may use, in the system's folder for temporary files.
  virtual Result<std::string> create_temporary_folder() = 0;
  // Removes a folder and everything in it; a link inside is removed, never followed.
  virtual Result<void> remove_tree(const std::string& path) = 0;
  // Waits for an exclusive lock on `path` (made private to the user when missing). Other
  // processes that ask for the same lock wait until the returned object is destroyed.
  virtual Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) = 0;

  // Programs. None of these goes through a shell.
  virtual std::optional<std::string> find_on_path(std::string_view program) = 0;
  virtual bool start_detached(const std::vector<std::string>& argv) = 0;
  // Ends every process of this user whose executable is one of `executables`, and waits. A path
  // that is a link matches only processes started from the link, not others of its target.
  virtual void terminate_processes(const std::vector<std::string>& executables) = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void open_folder(const std::string& path) = 0;
  // Runs a program with an empty standard input and its output captured, in a process tree of
  // its own (on Linux under a keeper process that is the subreaper of all of it, so a double
  // fork or a new session does not leave it; on Windows a job object no process may break away
  // from). The whole tree is ended before this returns: when the program ends, when the time
  // limit passes or when `cancel` is raised, so nothing it started outlives the run. Fails only
  // when the program cannot be started; a batch file is refused, since only the command
  // interpreter runs one.
  virtual Result<CapturedRun> run_captured(const CaptureRequest& request,
                                           const CancelFlag& cancel) = 0;

  // The value of an environment variable of this process; none when it is unset.
  virtual std::optional<std::string> environment_variable(std::string_view name) = 0;
  // Where the OS keeps a variable for processes started later, besides this process's own
  // environment (on Windows the user's and the machine's registry keys). Empty where the OS
  // keeps none.
  virtual std::vector<StoredVariable> stored_environment_variable(std::string_view name) = 0;
  // The path with every symbolic link along it resolved (chains followed). A dangling last link
  // resolves to the path it names. None on a loop or an unreadable link.
  virtual std::optional<std::string> resolve_links(const std::string& path) = 0;

  // What the symbolic link at `path` itself names, as written in it (on Windows, the path it
  // resolves to); none when `path` is not a link.
  virtual std::optional<std::string> link_target(const std::string& path) = 0;
  // Creates a symbolic link at `path` that names `target` as given; fails when `path` exists.
  virtual Result<void> create_symbolic_link(const std::string& target, const std::string& path) = 0;

  // The version a program file carries in its own resources (the Windows version resource),
  // or none.
  virtual std::optional<std::string> program_version(const std::string& path) = 0;

  virtual std::int64_t unix_time() = 0;
  // Hex SHA-256 of the bytes; used to recognise this program's own output.
  virtual std::string sha256_hex(std::string_view bytes) = 0;

  // Protects a secret for the current OS user (the page's stored credentials). The text
  // starts with the version prefix "lkp1:"; only this user on this machine can unprotect it.
  virtual Result<std::string> protect_secret(std::string_view plain) = 0;
  virtual Result<std::string> unprotect_secret(std::string_view protected_text) = 0;
};

// The implementation for the OS this program was built for.
Platform& system_platform();

}  // namespace larkspan::platform
