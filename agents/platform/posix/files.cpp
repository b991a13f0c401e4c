// Paths, files, folders and links on POSIX.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "agents/platform/common.h"
#include "agents/platform/posix/internal.h"

namespace larkspan::platform {
namespace {

// Closing the descriptor releases the lock.
class LockedFile final : public FileLock {
 public:
  // Takes ownership of the descriptor even when it is -1 from a failed open, so callers must check
  // valid() before using it.
  explicit LockedFile(int fd) : fd_(fd) {}
  int get() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

 private:
  FileDescriptor fd_;
};

// 0600 keeps the file to its owner; 0666 is otherwise trimmed only by the process umask when open
// creates the file.
mode_t mode_for(FileAccess access) { return access == FileAccess::private_to_user ? 0600 : 0666; }

// A write may take fewer bytes than asked, so the view advances by what was written and loops. For
// 10 bytes with a first write of 4, the next call writes the remaining 6. EINTR retries without
// losing position.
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

// fsync comes before close so the bytes are on disk before a caller renames the file into place; a
// failing close is reported instead of being lost in the destructor.
Result<void> sync_and_close(FileDescriptor& file) {
  if (::fsync(file.get()) != 0) return last_error();
  if (file.close() != 0) return last_error();
  return ok();
}

// Syncs the folder holding `path` so a new or renamed entry survives a crash: "a/b" syncs "a",
// "/b" syncs "/", "b" syncs ".". Failures are ignored.
void sync_folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

// The reader retries EINTR and returns 0 at end of file; read_all stops there or fails once more
// than `max_bytes` have arrived.
Result<std::string> read_to_end(int fd, const std::string& path, std::size_t max_bytes) {
  return read_all(
      [fd](char* buffer, std::size_t size) -> Result<std::size_t> {
        for (;;) {
          ssize_t got = ::read(fd, buffer, size);
          if (got >= 0) return static_cast<std::size_t>(got);
          if (errno != EINTR) return last_error();
        }
      },
      path, max_bytes);
}

// A slash is added only when `base` lacks one, so join("/a/", "b") and join("/a", "b") both give
// "/a/b", while an empty base gives "/b".
std::string SystemPlatform::join(std::string_view base, std::string_view relative) const {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return out;
}

// "/a/b" splits to {"/a", "b"}, "/b" to {"/", "b"}, and "b" to {"", "b"}.
PathParts SystemPlatform::split(std::string_view path) const {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

// stat follows links, so a dangling link counts as absent.
bool SystemPlatform::exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> SystemPlatform::read_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return last_error();
  return read_to_end(file.get(), path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> SystemPlatform::read_small_file(const std::string& path,
                                                    std::size_t max_bytes) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the caller.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return last_error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_error();
  // fstat checks the descriptor already opened, so the type and size tested belong to the same
  // file that is read.
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file: " + path};
  // This rejects a file already too large up front; read_to_end still enforces `max_bytes` if the
  // file grows while it is read.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large(path, max_bytes);
  return read_to_end(file.get(), path, max_bytes);
}

Result<void> SystemPlatform::create_directories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return os_error(error.value());
  return ok();
}

// Parents are created first by recursion, each missing one as 0700; folders that already exist
// keep their mode. The recursion stops at "/" (its folder equals the path) and at a bare name
// (empty folder).
Result<void> SystemPlatform::create_private_directories(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) == 0) {
    if (path.empty() || S_ISDIR(info.st_mode)) return ok();
    return os_error(ENOTDIR);
  }
  const std::string folder = split(path).folder;
  if (!folder.empty() && folder != path) {
    if (auto made = create_private_directories(folder); !made) return made;
  }
  // The umask can only take bits away from 0700.
  if (::mkdir(path.c_str(), 0700) == 0) return ok();
  const int error = errno;
  // EEXIST with a folder now in place means someone else created it in between; that still counts
  // as success.
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok();
  return os_error(error);
}

Result<std::optional<FileStatus>> SystemPlatform::file_status(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing path, or a non-folder along it, gives an empty optional rather than an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStatus>();
    return last_error();
  }
  // The mode keeps the permission bits plus setuid, setgid and sticky (07777). changed_ns is the
  // inode change time in nanoseconds.
  return std::optional<FileStatus>(FileStatus{
      .size = static_cast<std::uint64_t>(info.st_size),
      .mode = static_cast<FileMode>(info.st_mode & 07777),
      .regular = S_ISREG(info.st_mode),
      .file_id = static_cast<std::uint64_t>(info.st_ino),
      .changed_ns =
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
  });
}

Result<void> SystemPlatform::set_file_mode(const std::string& path, FileMode mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return last_error();
  return ok();
}

Result<void> SystemPlatform::write_new_file(const std::string& path, std::string_view bytes,
                                            FileAccess access) {
  // O_EXCL fails if anything, including a link, already has this name, so an existing file is
  // never overwritten.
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

Result<void> SystemPlatform::replace_file(const std::string& from, const std::string& to) {
  // rename replaces `to` in one step, so readers see either the old file or the new one.
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  sync_folder_of(to);
  return ok();
}

Result<bool> SystemPlatform::move_to_new_name(const std::string& from, const std::string& to) {
  // Returns false, not an error, when `to` is already taken; any other failure is an error.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    sync_folder_of(to);
    return true;
  }
  if (errno == EEXIST) return false;
  // These errors mean the file system or kernel lacks the no-replace flag, so the code falls back
  // to linking.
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

Result<void> SystemPlatform::remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return ok();
}

Result<std::vector<std::string>> SystemPlatform::list_directory(const std::string& path) {
  Directory dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return last_error();
  std::vector<std::string> names;
  // Names come in readdir order, unsorted.
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

Result<std::string> SystemPlatform::create_temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to "/tmp".
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string pattern = join(base, "larkspan-XXXXXX");
  // mkdtemp makes the folder 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return last_error();
  return pattern;
}

Result<void> SystemPlatform::remove_tree(const std::string& path) {
  // remove_all removes a link itself, never what it points to.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return os_error(error.value());
  return ok();
}

Result<std::unique_ptr<FileLock>> SystemPlatform::lock_file(const std::string& path) {
  auto file = std::make_unique<LockedFile>(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file->valid()) return last_error();
  // Blocks until the exclusive lock is granted; a signal interruption retries.
  while (::flock(file->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return last_error();
  }
  return std::unique_ptr<FileLock>(std::move(file));
}

std::optional<std::string> SystemPlatform::resolve_links(const std::string& path) {
  // Like the kernel: at most 40 links along one resolution.
  std::string current = path;
  // Links in the last path part are followed by hand. Once it is no longer a link or does not
  // exist, only the folder part is canonicalized.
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
    // st_size is the target's length; some file systems report 0, and 4096 is tried then.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096), '\0');
    ssize_t got = ::readlink(current.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    // A full buffer may mean the target was cut short, so a 4096-byte retry must come back with
    // room to spare.
    if (static_cast<std::size_t>(got) == target.size()) {
      // The link changed size under us; read again with room to spare.
      target.resize(4096);
      got = ::readlink(current.c_str(), target.data(), target.size());
      if (got < 0 || static_cast<std::size_t>(got) == target.size()) return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(got));
    if (target.empty()) return std::nullopt;
    if (target.front() != '/') {
      auto folder = split(current).folder;
      // A relative target is taken from the link's own folder: "/a/l" pointing to "x" continues at
      // "/a/x".
      target = join(folder.empty() ? "." : folder, target);
    }
    current = std::move(target);
  }
  return std::nullopt;
}

std::optional<std::string> SystemPlatform::link_target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  // The raw target is returned without resolving it. An empty target, or one of 4096 bytes or
  // more, gives nullopt.
  std::string target(4096, '\0');
  const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
  if (got <= 0 || static_cast<std::size_t>(got) == target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(got));
  return target;
}

Result<void> SystemPlatform::create_symbolic_link(const std::string& target,
                                                  const std::string& path) {
  // `target` is stored as given; a relative one is resolved later against the folder of `path`.
  if (::symlink(target.c_str(), path.c_str()) != 0) return last_error();
  sync_folder_of(path);
  return ok();
}

}  // namespace larkspan::platform
