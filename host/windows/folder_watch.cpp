// Folder watches on Windows: ReadDirectoryChangesW on each folder, all completing on one I/O
// completion port, which also carries the wake-up.

#include "host/folder_watch.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "agents/platform/windows_text.h"
#include "host/windows/win32.h"

namespace larkspan::host {
namespace {

// The completion key of a wake-up; folders count from 1.
constexpr ULONG_PTR wake_key = 0;
// Entries appearing, going, renamed, written or given other attributes.
constexpr DWORD watched_changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
// A flood is taken in helpings of at most this many completions per wait.
constexpr int completions_per_wait = 64;

struct Folder {
  UniqueHandle handle;
  OVERLAPPED overlapped{};
  // The system writes FILE_NOTIFY_INFORMATION records here, DWORD-aligned.
  alignas(DWORD) std::array<std::byte, 16 * 1024> buffer{};
  bool closing = false;  // removed; kept until the system lets go of its buffer
};

class DirectoryChangesWatch final : public FolderWatch {
 public:
  explicit DirectoryChangesWatch(HANDLE port) : port_(port) {}
  ~DirectoryChangesWatch() override {
    // The system may still write into a buffer until its read is cancelled and completed.
    for (auto& [id, folder] : folders_) {
      ::CancelIoEx(folder->handle.get(), &folder->overlapped);
    }
    for (auto& [id, folder] : folders_) {
      DWORD bytes = 0;
      ::GetOverlappedResult(folder->handle.get(), &folder->overlapped, &bytes, TRUE);
    }
  }

  WatchAdded add(const std::string& path) override {
    const std::wstring wide = platform::windows_from_utf8(path);
    // Shared for deleting too: a watched folder can still be removed or renamed.
    HANDLE handle = ::CreateFileW(
        wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {WatchAdded::Outcome::absent, 0};
    auto folder = std::make_unique<Folder>();
    folder->handle.reset(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(folder->handle.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return {WatchAdded::Outcome::absent, 0};
    }
    const WatchId id = next_id_++;
    if (::CreateIoCompletionPort(folder->handle.get(), port_.get(), static_cast<ULONG_PTR>(id),
                                 0) == nullptr) {
      return {WatchAdded::Outcome::limit, 0};
    }
    if (!read(*folder)) return {WatchAdded::Outcome::absent, 0};
    folders_.emplace(id, std::move(folder));
    return {WatchAdded::Outcome::watching, id};
  }

  void remove(WatchId id) override {
    auto found = folders_.find(id);
    if (found == folders_.end() || found->second->closing) return;
    found->second->closing = true;
    // Its completion comes through the port; the folder goes then.
    if (!::CancelIoEx(found->second->handle.get(), &found->second->overlapped) &&
        ::GetLastError() == ERROR_NOT_FOUND) {
      folders_.erase(found);
    }
  }

  void wait(std::optional<Clock::time_point> deadline, FolderChanges& out) override {
    DWORD timeout = INFINITE;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
    }
    for (int i = 0; i < completions_per_wait; ++i) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL done =
          ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, i == 0 ? timeout : 0);
      if (overlapped == nullptr) return;  // timed out, or a wake-up
      if (key == wake_key) return;
      complete(static_cast<WatchId>(key), done != FALSE, bytes, out);
    }
  }

  void wake() override { ::PostQueuedCompletionStatus(port_.get(), 0, wake_key, nullptr); }

 private:
  static bool read(Folder& folder) {
    folder.overlapped = OVERLAPPED{};
    return ::ReadDirectoryChangesW(folder.handle.get(), folder.buffer.data(),
                                   static_cast<DWORD>(folder.buffer.size()), FALSE, watched_changes,
                                   nullptr, &folder.overlapped, nullptr) != FALSE;
  }

  void complete(WatchId id, bool done, DWORD bytes, FolderChanges& out) {
    auto found = folders_.find(id);
    if (found == folders_.end()) return;
    Folder& folder = *found->second;
    if (folder.closing) {
      folders_.erase(found);
      return;
    }
    if (!done) {
      // The folder was removed (its delete is pending) or became unreadable.
      out.changes.push_back({id, "", true});
      return;
    }
    if (bytes == 0) {
      // More changes than the buffer held: the system kept no names.
      out.overflow = true;
    } else {
      parse(id, folder, bytes, out);
    }
    if (!read(folder)) out.changes.push_back({id, "", true});
  }

  static void parse(WatchId id, const Folder& folder, DWORD bytes, FolderChanges& out) {
    std::size_t at = 0;
    while (at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes) {
      FILE_NOTIFY_INFORMATION record{};
      std::memcpy(&record, folder.buffer.data() + at, sizeof record);
      const std::size_t name_at = at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
      if (name_at + record.FileNameLength > bytes) break;
      std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(name.data(), folder.buffer.data() + name_at, record.FileNameLength);
      out.changes.push_back({id, platform::windows_to_utf8(name), false});
      if (record.NextEntryOffset == 0) break;
      at += record.NextEntryOffset;
    }
  }

  UniqueHandle port_;
  std::map<WatchId, std::unique_ptr<Folder>> folders_;
  WatchId next_id_ = 1;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> open_folder_watch() {
  HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) {
    return Error{"cannot make a completion port (os error " + std::to_string(::GetLastError()) +
                 ")"};
  }
  return std::unique_ptr<FolderWatch>(new DirectoryChangesWatch(port));
}

}  // namespace larkspan::host
