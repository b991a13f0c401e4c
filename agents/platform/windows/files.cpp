// Paths, files, folders and links on Windows.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agents/platform/common.h"
#include "agents/platform/windows/internal.h"
#include "agents/platform/windows_text.h"

namespace larkspan::platform {
namespace {

// Closing the handle releases the lock; unlocking first makes that immediate.
class LockedFile final : public FileLock {
 public:
  // Takes over a handle that lock_file has already locked exclusively; the lock lasts as long as
  // this object does.
  explicit LockedFile(UniqueHandle file) : file_(std::move(file)) {}
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  // Unlocks the same range that lock_file locked. The zeroed OVERLAPPED gives offset 0, and
  // MAXDWORD for both the low and high length covers the whole 64-bit range. The result is ignored
  // because a destructor has nowhere to report it.
  ~LockedFile() override {
    OVERLAPPED whole{};
    ::UnlockFileEx(file_.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }

 private:
  // Member destructors run after the destructor body, so this handle closes only after the unlock
  // above.
  UniqueHandle file_;
};

// The result is invalid on failure, and callers check valid() before using it. The sharing flags
// let other handles read, write, delete or rename the file while it is being read.
UniqueHandle open_for_reading(const std::string& path) {
  return UniqueHandle(::CreateFileW(windows_from_utf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Gives read_all a reader callback. Each call reads at most `size` bytes from the current position
// and returns the count. For a synchronous handle like this one, a zero count means end of file.
// `path` and `max_bytes` pass through unchanged.
Result<std::string> read_to_end(HANDLE file, const std::string& path, std::size_t max_bytes) {
  return read_all(
      [file](char* buffer, std::size_t size) -> Result<std::size_t> {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, static_cast<DWORD>(size), &got, nullptr)) {
          return last_error();
        }
        return static_cast<std::size_t>(got);
      },
      path, max_bytes);
}

// Both slash forms count as separators, as the Win32 path functions accept either.
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_separator_char(char c) { return c == '\\' || c == '/'; }

// Returns a view into `path`, empty when there is no separator. Examples: "C:\a\b" gives "C:\a",
// "C:\a" gives "C:\", "\a" gives "\", "a" gives "". A trailing separator is cut off: "C:\a\" gives
// "C:\a".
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

// WriteFile may write less than it was asked to, so this loops until every byte is written. Chunks
// are capped at 1 GiB so the count fits a DWORD; for example, 3 GiB goes out as three 1 GiB
// writes. Empty input writes nothing and returns ok.
Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    // Advancing by the count actually written retries a short write with the bytes that remain.
    bytes.remove_prefix(written);
  }
  return ok();
}

// The flush makes the data durable before the handle is closed. close() is called explicitly so
// that a failing close is reported; a destructor would drop that result. If the flush fails, the
// handle stays open for its owner to close.
Result<void> flush_and_close(UniqueHandle& file) {
  if (!::FlushFileBuffers(file.get())) return last_error();
  if (!file.close()) return last_error();
  return ok();
}

// Creates a new file holding `bytes`, flushed to disk; a failed write leaves no file behind.
Result<void> write_new(const std::wstring& path, std::string_view bytes) {
  // CREATE_NEW fails when the name already exists, so an existing file is never overwritten. Share
  // mode 0 keeps other handles out until this one closes.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  auto written = write_all(file.get(), bytes);
  // The flush and close run only after a complete write, and `written` keeps the first failure.
  if (written) written = flush_and_close(file);
  if (!written) {
    // The handle has to be closed first, because DeleteFileW on a file still open without delete
    // sharing fails. The delete's own result is ignored, so the write error is the one returned.
    file.reset();
    ::DeleteFileW(path.c_str());
  }
  return written;
}

// Builds the parent chain first, then this folder. An empty path or an existing folder returns ok
// at once.
Result<void> create_directory_chain(const std::wstring& path) {
  if (path.empty() || is_directory(path)) return ok();
  std::wstring_view parent = folder_of(path);
  // This check ends the recursion at a root. folder_of("C:\") returns "C:\" itself, the same size
  // as the path, and a bare name like "a" has an empty parent.
  if (!parent.empty() && parent.size() < path.size()) {
    if (auto made = create_directory_chain(std::wstring(parent)); !made) return made;
  }
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ok();
  const DWORD error = ::GetLastError();
  // Made meanwhile by someone else.
  if (error == ERROR_ALREADY_EXISTS && is_directory(path)) return ok();
  return os_error(error);
}

// Removes what `path` names; a folder with everything in it, a link as the link alone.
Result<void> remove_entry(const std::wstring& path, DWORD attributes) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link to a folder also carries the folder bit. It is not entered, so the target's contents
  // stay, and RemoveDirectoryW removes only the link itself.
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    WIN32_FIND_DATAW found{};
    FindHandle find(::FindFirstFileExW(join_wide(path, L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0));
    if (find.valid()) {
      do {
        const std::wstring_view name = found.cFileName;
        // These entries name the folder itself and its parent; following them would climb out of
        // the tree.
        if (name == L"." || name == L"..") continue;
        if (auto removed = remove_entry(join_wide(path, name), found.dwFileAttributes); !removed) {
          return removed;
        }
      } while (::FindNextFileW(find.get(), &found));
    }
  }
  // DeleteFileW refuses a read-only file, so the flag is cleared first. The result of clearing it
  // is not checked; any failure shows up as the removal's error.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if (folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str())) return ok();
  return last_error();
}

}  // namespace

// A backslash is added only when `base` is non-empty and doesn't already end in a separator. "C:\"
// plus "*" gives "C:\*", "C:\a" plus "b" gives "C:\a\b", and an empty base gives `relative`
// unchanged.
std::wstring join_wide(std::wstring_view base, std::wstring_view relative) {
  std::wstring out(base);
  if (!out.empty() && !is_separator(out.back())) out += L'\\';
  out += relative;
  return out;
}

// Follows the same rule as join_wide for UTF-8 text: "dir" plus "f" gives "dir\f", and "dir/" plus
// "f" gives "dir/f".
std::string SystemPlatform::join(std::string_view base, std::string_view relative) const {
  std::string out(base);
  if (!out.empty() && !is_separator_char(out.back())) out += '\\';
  out += relative;
  return out;
}

// Keeps a root's separator in the folder part, as folder_of does. "C:\a\b" gives {"C:\a","b"},
// "C:\a" gives {"C:\","a"}, "b" gives {"","b"}, and "C:\a\" gives {"C:\a",""}.
PathParts SystemPlatform::split(std::string_view path) const {
  auto separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return {"", std::string(path)};
  const bool root = separator == 0 || (separator == 2 && path[1] == ':');
  return {std::string(path.substr(0, root ? separator + 1 : separator)),
          std::string(path.substr(separator + 1))};
}

bool SystemPlatform::exists(const std::string& path) {
  const std::wstring wide = windows_from_utf8(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A name that is not a link exists as soon as its attributes can be read.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link exists only when its target does.
  UniqueHandle target(::CreateFileW(wide.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // The open above follows the link. It asks for no access, and backup semantics let a folder
  // target open too. A dangling link fails to open and counts as missing.
  return target.valid();
}

Result<std::string> SystemPlatform::read_file(const std::string& path) {
  UniqueHandle file = open_for_reading(path);
  if (!file.valid()) return last_error();
  // Passing the largest size_t means no size limit applies.
  return read_to_end(file.get(), path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> SystemPlatform::read_small_file(const std::string& path,
                                                    std::size_t max_bytes) {
  UniqueHandle file = open_for_reading(path);
  if (!file.valid()) return last_error();
  // Only disk files are accepted. A pipe, console or device has no size to check in advance.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Error{"not a regular file: " + path};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return last_error();
  // Files that are too big are rejected before any byte is read. The file stays open to writers,
  // so `max_bytes` is also passed to read_to_end in case the file grows before the read.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return too_large(path, max_bytes);
  }
  return read_to_end(file.get(), path, max_bytes);
}

Result<void> SystemPlatform::create_directories(const std::string& path) {
  std::wstring wide = windows_from_utf8(path);
  // Strips trailing separators but keeps a lone "\" and the one after a drive letter. "C:\a\b\\"
  // becomes "C:\a\b", and "C:\\" becomes "C:\".
  while (wide.size() > 1 && is_separator(wide.back()) && !(wide.size() == 3 && wide[1] == L':')) {
    wide.pop_back();
  }
  return create_directory_chain(wide);
}

Result<void> SystemPlatform::create_private_directories(const std::string& path) {
  // Folders under the profile inherit its per-user access list.
  return create_directories(path);
}

Result<std::optional<FileStatus>> SystemPlatform::file_status(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(windows_from_utf8(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    // A missing file, or a missing folder on the way to it, gives an empty optional rather than an
    // error.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<FileStatus>();
    }
    return os_error(error);
  }
  const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The read-only bit maps to POSIX-style modes, 0444 or 0666, and `regular` only means "not a
  // folder". For changed_ns, the 1601-to-1970 offset in 100 ns ticks is subtracted and the result
  // multiplied by 100, giving nanoseconds since the Unix epoch.
  return std::optional<FileStatus>(FileStatus{
      .size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
      .mode = read_only ? 0444u : 0666u,
      .regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
      // The last write, in 100 ns ticks since 1601; no file index without opening the file.
      .changed_ns = (static_cast<std::int64_t>(
                         (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime) -
                     116'444'736'000'000'000) *
                    100,
  });
}

Result<void> SystemPlatform::set_file_mode(const std::string& path, FileMode mode) {
  const std::wstring wide = windows_from_utf8(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  // Only the owner-write bit (0200) is read. When it is set, read-only is cleared; when it is
  // unset, read-only is set.
  DWORD wanted = (mode & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                    : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == attributes) return ok();
  // SetFileAttributesW wants FILE_ATTRIBUTE_NORMAL, not 0, when clearing read-only leaves no other
  // attribute.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileAttributesW(wide.c_str(), wanted)) return last_error();
  return ok();
}

Result<void> SystemPlatform::write_new_file(const std::string& path, std::string_view bytes,
                                            FileAccess) {
  // Files under the profile inherit its per-user access list.
  return write_new(windows_from_utf8(path), bytes);
}

// The move replaces `to` if it exists. Write-through makes the call return only once the move is
// on disk, and without MOVEFILE_COPY_ALLOWED it stays on one volume.
Result<void> SystemPlatform::replace_file(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(windows_from_utf8(from).c_str(), windows_from_utf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return ok();
}

Result<bool> SystemPlatform::move_to_new_name(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name.
  if (::MoveFileExW(windows_from_utf8(from).c_str(), windows_from_utf8(to).c_str(),
                    MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  // A taken name returns false rather than an error, so the caller can try another name. Both
  // error codes mean the name is taken.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return os_error(error);
}

Result<void> SystemPlatform::remove_file(const std::string& path) {
  // Deletes files only; a folder fails with the system's error.
  if (!::DeleteFileW(windows_from_utf8(path).c_str())) return last_error();
  return ok();
}

Result<std::string> SystemPlatform::create_temporary_folder() {
  std::wstring base(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  // `length` counts characters without the NUL; a length larger than the buffer means the path
  // didn't fit. Both cases return an error.
  if (length == 0 || length > base.size()) return last_error();
  base.resize(length);
  // The user's own temporary folder: what is made inside inherits its per-user access list.
  const auto seed = static_cast<unsigned long long>(::GetTickCount64()) ^ ::GetCurrentProcessId();
  // Tries up to 100 names: seed, then seed+7919, seed+2×7919, and so on. Only a taken name moves
  // on to the next one; any other failure returns at once. The folder returned was created by this
  // call, since CreateDirectoryW refuses a name that exists.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path =
        join_wide(base, L"larkspan-" + std::to_wstring(seed + attempt * 7919ULL));
    if (::CreateDirectoryW(path.c_str(), nullptr)) return windows_to_utf8(path);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  }
  return Error{"no free name for a temporary folder"};
}

Result<void> SystemPlatform::remove_tree(const std::string& path) {
  const std::wstring wide = windows_from_utf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Attributes are read once, and remove_entry decides from them whether it faces a folder, a link
  // or a file.
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  return remove_entry(wide, attributes);
}

Result<std::vector<std::string>> SystemPlatform::list_directory(const std::string& path) {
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
  // The loop stops on any FindNextFileW failure. Only ERROR_NO_MORE_FILES means the listing is
  // complete; any other code discards the names gathered so far.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return last_error();
  return names;
}

Result<std::unique_ptr<FileLock>> SystemPlatform::lock_file(const std::string& path) {
  // OPEN_ALWAYS creates the lock file when it is missing. Sharing stays fully open because
  // exclusion comes from the byte-range lock, not from the share mode.
  UniqueHandle file(::CreateFileW(windows_from_utf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error();
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY this call waits until any other holder releases the lock.
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return last_error();
  }
  return std::unique_ptr<FileLock>(std::make_unique<LockedFile>(std::move(file)));
}

std::optional<std::string> SystemPlatform::resolve_links(const std::string& path) {
  const std::wstring wide = windows_from_utf8(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // A name that isn't a link, or whose attributes can't be read, comes back unchanged.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  UniqueHandle target(::CreateFileW(wide.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) return std::nullopt;
  // 32768 characters covers the longest extended-length path; a result at or above that size means
  // the name didn't fit.
  std::wstring final_path(32768, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(target.get(), final_path.data(),
                                             static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= final_path.size()) return std::nullopt;
  final_path.resize(length);
  // "\\?\C:\..." for drive paths, "\\?\UNC\server\..." for shares.
  if (final_path.starts_with(L"\\\\?\\UNC\\")) {
    // The 8-character "\\?\UNC\" prefix becomes two backslashes, so "\\?\UNC\server\x" gives
    // "\\server\x".
    final_path = L"\\\\" + final_path.substr(8);
  } else if (final_path.starts_with(L"\\\\?\\")) {
    // Drops the 4-character "\\?\" prefix, so "\\?\C:\x" gives "C:\x".
    final_path = final_path.substr(4);
  }
  return windows_to_utf8(final_path);
}

std::optional<std::string> SystemPlatform::link_target(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows_from_utf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return std::nullopt;
  }
  // The result is the fully resolved final path, not the text stored in the link.
  return resolve_links(path);
}

Result<void> SystemPlatform::create_symbolic_link(const std::string& target,
                                                  const std::string& path) {
  // Without developer mode this needs a privilege; the failure is the system's.
  if (!::CreateSymbolicLinkW(windows_from_utf8(path).c_str(), windows_from_utf8(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return last_error();
  }
  return ok();
}

}  // namespace larkspan::platform
