#pragma once
// The OS's notice of changes in folders (inotify on Linux, ReadDirectoryChangesW on Windows):
// one object watches many folders, each without its subfolders, and is read by one thread.
// Implemented in posix/ and windows/.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/result.h"

namespace larkspan::host {

// Which watch a change came from. Two paths to one folder may share one.
using WatchId = std::int64_t;

struct FolderChange {
  WatchId id = 0;
  std::string name;  // the entry that changed, as the folder lists it
  // The folder itself was removed or moved away: its watch has ended.
  bool folder_gone = false;
};

struct FolderChanges {
  std::vector<FolderChange> changes;
  bool overflow = false;  // the OS dropped notices: anything may have changed
};

struct WatchAdded {
  enum class Outcome {
    watching,
    absent,  // nothing there, not a folder, a link loop, or not ours to read
    limit,   // the system's limit of watches is reached
  };
  Outcome outcome = Outcome::absent;
  WatchId id = 0;
};

class FolderWatch {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~FolderWatch() = default;

  // Starts watching `folder` (a link to a folder is followed).
  virtual WatchAdded add(const std::string& folder) = 0;
  virtual void remove(WatchId id) = 0;
  // Waits until changes come, `deadline` passes or wake() is called, and appends what came. A
  // flood is read in bounded helpings, so that the caller's deadline is still kept.
  virtual void wait(std::optional<Clock::time_point> deadline, FolderChanges& out) = 0;
  // From any thread: the running or next wait() returns.
  virtual void wake() = 0;
};

// The system's watch; fails when the system has none to give.
Result<std::unique_ptr<FolderWatch>> open_folder_watch();

}  // namespace larkspan::host
