// POSIX implementation of the platform seam (the Linux desktop build).

#include <dirent.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/platform/platform.h"

extern char** environ;

namespace larkspan::platform {
namespace {

// Formats an errno value as its strerror text followed by the number; on Linux, ENOENT gives its
// message and then "(os error 2)".
Error os_error(int code) {
  return Error{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

// Reads errno at the moment of the call, which is why callers invoke it directly after the failing
// system call, before anything else can change errno.
Error last_error() { return os_error(errno); }

// Owns one POSIX descriptor, where a negative value means none. The destructor closes only a
// non-negative one, so a failed open's -1 can be wrapped and tested with valid(). Copying is
// deleted so a descriptor is closed by one owner only.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a failing close can be reported.
  int close() {
    // Marks the wrapper empty before closing, so the destructor will not close the same number a
    // second time, whatever close returns.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// Owns a DIR stream from opendir and closes it on scope exit; a null stream from a failed opendir
// is left alone.
class Directory {
 public:
  explicit Directory(DIR* dir) : dir_(dir) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Closing the descriptor releases the lock.
class LockedFile final : public FileLock {
 public:
  // Takes ownership of the descriptor that holds the flock. lock_file hands it out through the
  // FileLock interface, so destroying that pointer closes the descriptor and ends the lock.
  explicit LockedFile(int fd) : fd_(fd) {}
  int get() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

 private:
  FileDescriptor fd_;
};

// For path "/tmp/a" and max 10 this gives "larger than 10 bytes: /tmp/a".
Error too_large(const std::string& path, std::size_t max_bytes) {
  return Error{"larger than " + std::to_string(max_bytes) + " bytes: " + path};
}

// Reads to the end of an open file; more than `max_bytes` (the file may grow) fails.
Result<std::string> read_to_end(int fd, const std::string& path, std::size_t max_bytes) {
  std::string content;
  char buffer[65536];
  for (;;) {
    // Reads in 64 KiB chunks: EINTR retries the read, and zero bytes means end of file.
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    // The limit is tested after each append, so the string can briefly hold up to one chunk past
    // max_bytes before failing. With max_bytes 4096, a 5000-byte file fails after its first read.
    if (content.size() > max_bytes) return too_large(path, max_bytes);
  }
  return content;
}

// Mode passed to open; the umask still removes bits, so 0666 under a 022 umask yields 0644.
mode_t mode_for(FileAccess access) { return access == FileAccess::private_to_user ? 0600 : 0666; }

// Loops because write may store fewer bytes than asked: of 300 bytes, a write of 100 leaves 200
// for the next round. EINTR retries without progress.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

// fsync runs first so the data is on disk before the file counts as written. The close result is
// checked too, because a deferred write error can surface there. Closing through the wrapper keeps
// its destructor from closing again.
Result<void> sync_and_close(FileDescriptor& file) {
  if (::fsync(file.get()) != 0) return last_error();
  if (file.close() != 0) return last_error();
  return ok();
}

// Derives the parent folder: "a/b" gives "a", "/b" gives "/", and "b" gives ".". It then fsyncs
// that folder so a new name placed in it persists. Failures are ignored, because the rename or
// link has already happened.
void sync_folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// stat follows links, so a link to an executable regular file counts. access checks X_OK with the
// real user id.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts argv[0] (an absolute path) fully detached: the intermediate child exits at once, so
// the program is re-parented and never left as a zombie of this process. Everything the
// children run is async-signal-safe, because the host may have other threads.
bool spawn_detached(const std::vector<std::string>& argv) {
  // Refuses an empty argv or an empty program path, since execve takes the path from args[0] and
  // does no search.
  if (argv.empty() || argv.front().empty()) return false;
  // The pointer array is built before fork, because allocating in the child is not
  // async-signal-safe. The child sees these c_str pointers in its own copy of memory.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) return false;
  // setsid makes the intermediate child a new session leader without a controlling terminal. The
  // grandchild it forks is not a session leader, so it does not acquire a terminal by opening one.
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The grandchild inherits the signal mask of the forking thread; clearing it starts the
      // program with no signals blocked.
      sigset_t all;
      sigemptyset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      // Standard input comes from /dev/null. Standard output and error are left as inherited.
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
      }
      // Descriptors 3 to 1023 are closed so this process's open files are not passed to the
      // program, whether or not they carry O_CLOEXEC.
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execve(args[0], args.data(), environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  // Reaps only the intermediate child, which exits 0 once the grandchild is forked and 1 if that
  // fork failed. An exec failure in the grandchild is not seen here, so true means the start was
  // attempted.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// readlink neither null-terminates nor reports more than the buffer, so the string is resized to
// the returned count. An error or an empty target gives "". For /proc/PID/exe the kernel appends "
// (deleted)" when the binary was unlinked; stripping it lets a process match the path of a
// replaced executable.
std::string read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0) return {};
  buffer.resize(static_cast<std::size_t>(length));
  constexpr std::string_view deleted = " (deleted)";
  if (buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

// Tag placed before the base64 text of every protected value; unprotect_secret rejects any text
// without it.
constexpr std::string_view secret_prefix = "lkp1:";

// Built once on first use and shared by lookup and store, so both address the same item through
// the single string attribute "purpose". The remaining attribute slots stay zeroed, which ends the
// attribute list for libsecret.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "com.larkspan.desktop.SecretKey";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

// Lets unique_ptr free a GError on every return path.
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Frees a password string returned by libsecret with libsecret's own free function, on every
// return path.
struct SecretTextDeleter {
  void operator()(gchar* text) const { secret_password_free(text); }
};
using SecretText = std::unique_ptr<gchar, SecretTextDeleter>;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// sodium_base64_encoded_len counts the terminating null, so the buffer is one byte longer than the
// text, and the string is trimmed back to the text's length. For example, 32 key bytes give 44
// characters.
std::string to_base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // libsodium must not be handed the null buffer of an empty vector.
  if (text.empty()) return std::vector<unsigned char>{};
  // Decoding never yields more bytes than there are characters, so text.size() is enough room.
  // length then reports the real count.
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Bad characters or padding make libsodium fail; that becomes nullopt rather than an error.
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Accepts only exactly crypto_secretbox_KEYBYTES decoded bytes. Text that is shorter, longer or
// not base64 counts as no key.
std::optional<Key> key_from_base64(std::string_view text) {
  auto bytes = from_base64(text);
  if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The Secret Service is asked only when a session bus is there to answer.
bool secret_service_reachable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

// Looks up the password stored under purpose=credentials. Any error, a missing item, or a value
// that is not a base64 key of the right size yields nullopt, so credentials_key falls back to the
// key file.
std::optional<Key> key_from_secret_service() {
  if (!secret_service_reachable()) return std::nullopt;
  GError* raw = nullptr;
  SecretText text(
      secret_password_lookup_sync(key_schema(), nullptr, &raw, "purpose", "credentials", nullptr));
  ErrorPtr error(raw);
  if (error || !text) return std::nullopt;
  return key_from_base64(text.get());
}

// Stores the base64 key in the default collection under the same attribute, then wipes the base64
// copy. False for no bus, an error, or a failed store sends credentials_key to the file instead.
bool store_in_secret_service(const Key& key) {
  if (!secret_service_reachable()) return false;
  GError* raw = nullptr;
  std::string text = to_base64(key.data(), key.size());
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                               "Larkspan Desktop credentials key", text.c_str(),
                                               nullptr, &raw, "purpose", "credentials", nullptr);
  ErrorPtr error(raw);
  sodium_memzero(text.data(), text.size());
  return stored && !error;
}

// The Platform for this build; system_platform hands out one shared instance. It keeps no state of
// its own, so every answer comes from the environment, the file system or libsodium at call time.
class PosixPlatform final : public Platform {
 public:
  OsKind kind() const override { return OsKind::linux_desktop; }
  std::string name() const override { return "linux"; }

  // Prefers $HOME. When it is unset or empty, it falls back to the password database entry for the
  // real user id, and to "." when that fails too.
  std::string home_dir() override {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
      return found->pw_dir;
    }
    return ".";
  }

  // Uses $XDG_DATA_HOME when it is set and non-empty, otherwise ~/.local/share under home_dir().
  std::string local_app_data_dir() override {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
      return data;
    }
    return join(home_dir(), ".local/share");
  }

  // Adds a slash only when base does not already end with one: join("a", "b") and join("a/", "b")
  // both give "a/b", and join("", "b") gives "/b". relative is appended as is.
  std::string join(std::string_view base, std::string_view relative) const override {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += relative;
    return out;
  }

  // Splits at the last slash: "a/b/c" gives ("a/b", "c"), "/c" gives ("/", "c"), "c" gives ("",
  // "c"), and "a/" gives ("a", ""). create_private_directories and resolve_links use the empty
  // folder to detect a bare name.
  PathParts split(std::string_view path) const override {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(path)};
    return {std::string(path.substr(0, slash == 0 ? 1 : slash)),
            std::string(path.substr(slash + 1))};
  }

  // stat follows links, so a dangling link reports false.
  bool exists(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  // No size limit applies; the whole file is read into memory.
  Result<std::string> read_file(const std::string& path) override {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return last_error();
    return read_to_end(file.get(), path, std::numeric_limits<std::size_t>::max());
  }

  Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) override {
    // Non-blocking, so that a FIFO in the file's place cannot hold the caller.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return last_error();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return last_error();
    // Only regular files pass, so a device, FIFO or folder is refused before any read.
    if (!S_ISREG(info.st_mode)) return Error{"not a regular file: " + path};
    // fstat allows an early refusal. read_to_end still enforces max_bytes in case the file grows
    // between fstat and the reads.
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large(path, max_bytes);
    return read_to_end(file.get(), path, max_bytes);
  }

  // An existing folder is not an error; new folders get their modes from the umask, unlike
  // create_private_directories.
  Result<void> create_directories(const std::string& path) override {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return os_error(error.value());
    return ok();
  }

  // Recurses on the parent first, so "/a/b/c" creates "/a", then "/a/b", then "/a/b/c" as needed,
  // each with mode 0700; folders that already exist keep their modes. An empty path or an existing
  // directory succeeds, and an existing non-directory fails with ENOTDIR.
  Result<void> create_private_directories(const std::string& path) override {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) == 0) {
      if (path.empty() || S_ISDIR(info.st_mode)) return ok();
      return os_error(ENOTDIR);
    }
    const std::string folder = split(path).folder;
    // The folder != path test ends the recursion at "/", whose folder from split is "/" itself.
    if (!folder.empty() && folder != path) {
      if (auto made = create_private_directories(folder); !made) return made;
    }
    // The umask can only take bits away from 0700.
    if (::mkdir(path.c_str(), 0700) == 0) return ok();
    const int error = errno;
    // EEXIST with a directory now in place means another process created it between the stat and
    // mkdir, which counts as success.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok();
    return os_error(error);
  }

  // A missing path (ENOENT) or a path through a non-directory (ENOTDIR) gives an empty optional,
  // not an error. The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops
  // the file type. stat follows links.
  Result<std::optional<FileStatus>> file_status(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStatus>();
      return last_error();
    }
    return std::optional<FileStatus>(FileStatus{
        .size = static_cast<std::uint64_t>(info.st_size),
        .mode = static_cast<FileMode>(info.st_mode & 07777),
        .regular = S_ISREG(info.st_mode),
    });
  }

  Result<void> set_file_mode(const std::string& path, FileMode mode) override {
    // Masked as in file_status, so a mode read there can be written back unchanged.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return last_error();
    return ok();
  }

  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess access) override {
    // O_EXCL makes creation fail when anything exists at the path, a link included, so this never
    // overwrites. credentials_key relies on that refusal to detect a key made by another instance.
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_for(access)));
    if (!file.valid()) return last_error();
    if (auto written = write_all(file.get(), bytes); !written) {
      ::unlink(path.c_str());
      return written.error();
    }
    if (auto closed = sync_and_close(file); !closed) {
      ::unlink(path.c_str());
      return closed.error();
    }
    return ok();
  }

  // rename replaces an existing target atomically; the folder is then synced so the new entry
  // persists.
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    sync_folder_of(to);
    return ok();
  }

  // A taken target name gives false, not an error. RENAME_NOREPLACE is tried first. EINVAL, ENOSYS
  // or EOPNOTSUPP mean the kernel or file system lacks it, and the fallback links the new name and
  // then unlinks the old one.
  Result<bool> move_to_new_name(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder_of(to);
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
    // A file system without the no-replace rename: a hard link also refuses a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return last_error();
    }
    ::unlink(from.c_str());
    sync_folder_of(to);
    return true;
  }

  // Removes the name only; unlink refuses a directory.
  Result<void> remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return ok();
  }

  // Names come in readdir order, with "." and ".." dropped.
  Result<std::vector<std::string>> list_directory(const std::string& path) override {
    Directory dir(::opendir(path.c_str()));
    if (dir.get() == nullptr) return last_error();
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    return names;
  }

  // Creates the lock file with mode 0600 when it is missing, and O_NOFOLLOW refuses a link at the
  // path. flock with LOCK_EX blocks until no other holder remains, retrying on EINTR. The lock
  // lasts as long as the returned object.
  Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override {
    auto file = std::make_unique<LockedFile>(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file->valid()) return last_error();
    while (::flock(file->get(), LOCK_EX) != 0) {
      if (errno != EINTR) return last_error();
    }
    return std::unique_ptr<FileLock>(std::move(file));
  }

  // For a bare name, walks the $PATH entries in order and returns the first joined candidate that
  // is an executable regular file. An empty entry means the current folder: "/bin::" tries
  // "/bin/x", then "./x", then "./x". A name with a slash or a NUL, or an unset PATH, gives
  // nullopt.
  std::optional<std::string> find_on_path(std::string_view program) override {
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

  // A name without a slash is resolved through find_on_path first, because spawn_detached execs
  // the path directly. A name with a slash, even a relative one, is used as given.
  bool start_detached(const std::vector<std::string>& argv) override {
    if (argv.empty()) return false;
    std::vector<std::string> resolved = argv;
    if (argv.front().find('/') == std::string::npos) {
      auto found = find_on_path(argv.front());
      if (!found) return false;
      resolved.front() = *found;
    }
    return spawn_detached(resolved);
  }

  // Sends SIGKILL to this user's processes whose /proc/PID/exe matches one of `executables`, then
  // waits up to three seconds for them to end.
  void terminate_processes(const std::vector<std::string>& executables) override {
    // A candidate that is a link may point at a runtime other apps share (an Electron): only
    // a process started from the link itself is ours. A plain file is ours by its identity.
    struct Target {
      std::string executable;  // what /proc/PID/exe must read
      std::string started_as;  // argv[0] it must have been started with; empty: any
    };
    std::vector<Target> targets;
    // Each candidate is resolved to its canonical path, which is what /proc/PID/exe shows.
    // Candidates that do not exist or cannot be resolved are skipped. lstat tells a link from a
    // plain file.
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
      // Only entries whose whole name is a positive number are processes; this process itself is
      // skipped.
      long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
      std::string folder = "/proc/" + std::string(entry->d_name);
      struct stat info {};
      // /proc/PID belongs to the process's user, so processes of other users are left alone.
      if (::stat(folder.c_str(), &info) != 0 || info.st_uid != me) continue;
      const std::string exe = read_link(folder + "/exe");
      if (exe.empty()) continue;
      // Read from /proc/PID/cmdline at most once per process, and only when a link target needs
      // it. cmdline separates arguments with NUL, so the text before the first NUL is argv[0].
      std::string argv0;
      for (const auto& target : targets) {
        if (exe != target.executable) continue;
        if (!target.started_as.empty()) {
          if (argv0.empty()) {
            auto cmdline = read_file(folder + "/cmdline");
            if (cmdline) argv0 = cmdline->substr(0, cmdline->find('\0'));
          }
          // A bare name was found on PATH: accept it when our PATH finds the same link.
          const bool same = argv0 == target.started_as ||
                            (!argv0.empty() && argv0.find('/') == std::string::npos &&
                             find_on_path(argv0) == target.started_as);
          if (!same) continue;
        }
        // break stops after the first matching target, so a process gets at most one signal. Only
        // successful kills are waited for.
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
        // Signal 0 only tests existence. A process that has exited but is not yet reaped shows
        // state Z in /proc/PID/stat and also counts as gone. The state is read after the last ')',
        // because the command name in parentheses may itself hold ')' or spaces: in "42 (a) b) Z
        // 1", rfind finds the ')' before " Z", and the state sits two characters later.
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

  // The result of start_detached is dropped, so a failure here is silent. xdg-open is looked up on
  // PATH.
  void open_url(const std::string& url) override { start_detached({"xdg-open", url}); }

  void open_folder(const std::string& path) override { start_detached({"xdg-open", path}); }

  std::optional<std::string> environment_variable(std::string_view name) override {
    // getenv needs a NUL-terminated name, hence the copy. A variable that is set but empty returns
    // an empty string, unlike the checks in home_dir.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  // The environment of later processes comes from files this program does not interpret
  // (shell profiles); only this process's own environment is known.
  std::vector<StoredVariable> stored_environment_variable(std::string_view) override { return {}; }

  // No version lookup exists on this platform; every path gives nullopt.
  std::optional<std::string> program_version(const std::string&) override { return std::nullopt; }

  // Follows links one at a time until lstat fails or finds no link, then canonicalises only the
  // folder part. A relative target is joined to the folder of the link that held it. For example,
  // "/usr/bin/app" pointing to "../lib/app/app" becomes "/usr/bin/../lib/app/app"; if that is no
  // link, "/usr/bin/../lib/app" becomes "/usr/lib/app". A bare name is returned as is.
  std::optional<std::string> resolve_links(const std::string& path) override {
    // Like the kernel: at most 40 links along one resolution.
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
      struct stat info {};
      if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        auto parts = split(current);
        if (parts.folder.empty()) return current;
        // The folder part may hold links too; the last part may not exist yet.
        std::error_code error;
        auto folder = std::filesystem::weakly_canonical(parts.folder, error);
        if (error) return std::nullopt;
        return join(folder.string(), parts.name);
      }
      // A link's st_size is its target length. Some links, such as those in /proc, report 0, so
      // 4096 bytes are used then.
      std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096), '\0');
      ssize_t got = ::readlink(current.c_str(), target.data(), target.size());
      if (got < 0) return std::nullopt;
      // readlink gives no full length, so a result that fills the buffer may be truncated.
      if (static_cast<std::size_t>(got) == target.size()) {
        // The link changed size under us; read again with room to spare.
        target.resize(4096);
        got = ::readlink(current.c_str(), target.data(), target.size());
        if (got < 0 || static_cast<std::size_t>(got) == target.size()) return std::nullopt;
      }
      target.resize(static_cast<std::size_t>(got));
      // An empty link target cannot be followed, so it gives nullopt.
      if (target.empty()) return std::nullopt;
      if (target.front() != '/') {
        auto folder = split(current).folder;
        target = join(folder.empty() ? "." : folder, target);
      }
      current = std::move(target);
    }
    return std::nullopt;
  }

  // A clock set before 1970 is clamped to 0.
  std::int64_t unix_time() override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
  }

  std::string sha256_hex(std::string_view bytes) override {
    // sodium_init may be called repeatedly and must succeed before libsodium is used; without it
    // no digest can be made, so the process aborts.
    if (sodium_init() < 0) std::abort();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // sodium_bin2hex writes lowercase hex plus a terminator, so the result is 64 characters.
    return hex;
  }

  // Output is the prefix followed by the base64 of nonce, MAC and ciphertext. A 10-byte secret
  // seals to 24 + 16 + 10 = 50 bytes, which encode as 68 characters. The nonce is random per call,
  // so sealing the same text twice gives different output. create=true means the first call may
  // generate and store a key.
  Result<std::string> protect_secret(std::string_view plain) override {
    auto key = credentials_key(true);
    if (!key) return key.error();
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          sealed.data(), key->data());
    // The key copy is wiped as soon as the box is made.
    sodium_memzero(key->data(), key->size());
    return std::string(secret_prefix) + to_base64(sealed.data(), sealed.size());
  }

  // Reverses protect_secret and never creates a key. A wrong prefix, bad base64, a value under 40
  // bytes or a failed authentication all give the same unreadable error, while key problems pass
  // through their own errors.
  Result<std::string> unprotect_secret(std::string_view text) override {
    const Error unreadable{"the protected value cannot be read"};
    if (!text.starts_with(secret_prefix)) return unreadable;
    auto sealed = from_base64(text.substr(secret_prefix.size()));
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
      return unreadable;
    }
    auto key = credentials_key(false);
    if (!key) return key.error();
    std::string plain(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                      '\0');
    int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            sealed->data() + crypto_secretbox_NONCEBYTES,
                                            sealed->size() - crypto_secretbox_NONCEBYTES,
                                            sealed->data(), key->data());
    sodium_memzero(key->data(), key->size());
    if (opened != 0) return unreadable;
    return plain;
  }

 private:
  // The per-user key: from the Secret Service when one answers, else from a file only this
  // user can read. `create` makes one when there is none yet.
  Result<Key> credentials_key(bool create) {
    if (sodium_init() < 0) return Error{"the crypto library cannot start"};
    if (auto key = key_from_secret_service()) return *key;
    const std::string folder = join(local_app_data_dir(), "com.larkspan.desktop");
    const std::string file = join(folder, "credentials.key");
    auto stored = key_from_file(folder, file);
    if (!stored) return stored.error();
    // A stored key is used only when neither the folder nor the file is readable by group or
    // others. Otherwise it is wiped and, with create, the file is removed so a fresh key replaces
    // it.
    if (*stored) {
      const auto exposed = readable_by_others({folder, file});
      if (!exposed) return **stored;
      // What the key sealed may have been read with it: the page signs in again, and the key
      // that seals the new session replaces it.
      sodium_memzero((*stored)->data(), (*stored)->size());
      if (!create) return Error{"the credentials key is not trusted: others may read " + *exposed};
      if (auto removed = remove_file(file); !removed) return removed.error();
    }
    if (!create) return Error{"there is no credentials key for this user"};

    Key key;
    randombytes_buf(key.data(), key.size());
    // A new key goes to the Secret Service when that accepts it. Only otherwise is the folder made
    // 0700, checked for owner and write bits, tightened to 0700 if others can read it, and the key
    // written with mode 0600.
    if (store_in_secret_service(key)) return key;
    if (auto created = create_private_directories(folder); !created) return created.error();
    if (auto trusted = check_private_folder(folder); !trusted) return trusted.error();
    if (readable_by_others({folder}) && ::chmod(folder.c_str(), 0700) != 0) return last_error();
    std::string text = to_base64(key.data(), key.size());
    auto written = write_new_file(file, text, FileAccess::private_to_user);
    sodium_memzero(text.data(), text.size());
    if (!written) {
      // Another instance may have made the key first; use theirs.
      auto theirs = key_from_file(folder, file);
      if (!theirs) return theirs.error();
      if (*theirs) return **theirs;
      return written.error();
    }
    return key;
  }

  // Anyone who can replace the key file could read what is sealed with it afterwards.
  static Result<void> check_private(const struct stat& info, const std::string& path) {
    // Compares with the effective user id; read bits are left to readable_by_others.
    if (info.st_uid != ::geteuid()) {
      return Error{"the credentials key is not trusted: " + path + " belongs to another user"};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return Error{"the credentials key is not trusted: other users may change " + path};
    }
    return ok();
  }

  // The first of `paths` that the group or others may read.
  static std::optional<std::string> readable_by_others(std::initializer_list<std::string> paths) {
    for (const auto& path : paths) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        return path;
      }
    }
    return std::nullopt;
  }

  // stat follows links, so a folder that is a link is judged by its target.
  static Result<void> check_private_folder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return last_error();
    return check_private(info, folder);
  }

  // The key kept in the file, or none when there is no file.
  Result<std::optional<Key>> key_from_file(const std::string& folder, const std::string& file) {
    FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!opened.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<Key>();
      return last_error();
    }
    if (auto trusted = check_private_folder(folder); !trusted) return trusted.error();
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return last_error();
    if (!S_ISREG(info.st_mode)) return Error{"the credentials key file is damaged: " + file};
    if (auto trusted = check_private(info, file); !trusted) return trusted.error();
    auto text = read_to_end(opened.get(), file, 4096);
    if (!text) return text.error();
    auto key = key_from_base64(*text);
    sodium_memzero(text->data(), text->size());
    if (!key) return Error{"the credentials key file is damaged: " + file};
    return key;
  }
};

}  // namespace

// One process-wide instance, built on the first call; C++ runs this static initialisation once,
// even when several threads call at the same time.
Platform& system_platform() {
  static PosixPlatform instance;
  return instance;
}

}  // namespace larkspan::platform
