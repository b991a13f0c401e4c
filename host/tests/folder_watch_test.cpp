// The OS's folder watch against real folders: inotify on Linux, ReadDirectoryChangesW under
// Wine on Windows.

#include "host/folder_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace larkspan::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("larkspan-folder-watch-" + std::to_string(random()));
    fs::create_directories(root_);
    auto opened = open_folder_watch();
    ASSERT_TRUE(opened) << opened.error().message;
    watch_ = std::move(*opened);
  }
  void TearDown() override {
    watch_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  WatchId watching(const fs::path& folder) {
    const WatchAdded added = watch_->add(folder.string());
    EXPECT_EQ(added.outcome, WatchAdded::Outcome::watching) << folder;
    return added.id;
  }

  // Waits up to 5 s for a change that `wanted` accepts; every change seen goes to `seen_`.
  bool saw(const std::function<bool(const FolderChange&)>& wanted) {
    const auto until = FolderWatch::Clock::now() + 5s;
    while (FolderWatch::Clock::now() < until) {
      if (std::any_of(seen_.begin(), seen_.end(), wanted)) return true;
      FolderChanges changes;
      watch_->wait(until, changes);
      seen_.insert(seen_.end(), changes.changes.begin(), changes.changes.end());
    }
    return std::any_of(seen_.begin(), seen_.end(), wanted);
  }
  std::string seen_text() const {
    std::string text = "seen:";
    for (const FolderChange& change : seen_) {
      text += " " + std::to_string(change.id) + ":" + change.name +
              (change.folder_gone ? "(gone)" : "");
    }
    return text + " exists: " + std::to_string(fs::exists(root_ / "gone"));
  }
  bool saw_entry(WatchId id, const std::string& name) {
    return saw(
        [&](const FolderChange& c) { return c.id == id && c.name == name && !c.folder_gone; });
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
  std::unique_ptr<FolderWatch> watch_;
  std::vector<FolderChange> seen_;
};

TEST_F(FolderWatchTest, SeesEntriesAppearChangeAndGo) {
  const WatchId id = watching(root_);
  write(root_ / "settings.json", "{}");
  EXPECT_TRUE(saw_entry(id, "settings.json"));
  seen_.clear();
  // An atomic replace, as careful writers do.
  write(root_ / "settings.json.tmp", "{\"a\":1}");
  fs::rename(root_ / "settings.json.tmp", root_ / "settings.json");
  EXPECT_TRUE(saw_entry(id, "settings.json"));
  seen_.clear();
  fs::create_directory(root_ / ".codex");
  EXPECT_TRUE(saw_entry(id, ".codex"));
  seen_.clear();
  fs::remove(root_ / "settings.json");
  EXPECT_TRUE(saw_entry(id, "settings.json"));
}

// The agent watch learns of a folder that goes from the folder above it (Wine, for one, says
// nothing on the folder's own watch); where the folder's own watch says so, it names that watch.
TEST_F(FolderWatchTest, AFolderThatGoesIsToldByTheFolderAbove) {
  fs::create_directory(root_ / "gone");
  const WatchId above = watching(root_);
  const WatchId id = watching(root_ / "gone");
  fs::remove(root_ / "gone");
  // Wine keeps a folder whose delete is pending until every handle to it closes, the watch's too:
  // until then it has not gone, and nothing can tell of it.
  if (fs::exists(root_ / "gone")) GTEST_SKIP() << "the folder's delete waits for the watch";
  EXPECT_TRUE(saw_entry(above, "gone")) << seen_text();
  for (const FolderChange& change : seen_) {
    if (change.folder_gone) {
      EXPECT_EQ(change.id, id);
    }
  }
}

TEST_F(FolderWatchTest, OnlyFoldersAreWatched) {
  write(root_ / "file", "x");
  EXPECT_EQ(watch_->add((root_ / "missing").string()).outcome, WatchAdded::Outcome::absent);
  EXPECT_EQ(watch_->add((root_ / "file").string()).outcome, WatchAdded::Outcome::absent);
  std::error_code no_links;
  fs::create_directory_symlink(root_ / "loop", root_ / "loop", no_links);
  if (!no_links) {
    EXPECT_EQ(watch_->add((root_ / "loop").string()).outcome, WatchAdded::Outcome::absent);
  }
}

TEST_F(FolderWatchTest, AWaitEndsAtItsDeadlineOrWhenWoken) {
  watching(root_);
  FolderChanges changes;
  const auto started = FolderWatch::Clock::now();
  watch_->wait(started + 50ms, changes);
  EXPECT_GE(FolderWatch::Clock::now() - started, 40ms);
  EXPECT_TRUE(changes.changes.empty());

  std::thread waker([this] {
    std::this_thread::sleep_for(50ms);
    watch_->wake();
  });
  watch_->wait(std::nullopt, changes);  // returns only because of the wake-up
  waker.join();
  EXPECT_TRUE(changes.changes.empty());
}

TEST_F(FolderWatchTest, ARemovedWatchTellsNothingMore) {
  fs::create_directory(root_ / "a");
  const WatchId root_id = watching(root_);
  const WatchId id = watching(root_ / "a");
  watch_->remove(id);
  write(root_ / "a" / "x", "1");
  write(root_ / "after", "1");  // something to wait for
  EXPECT_TRUE(saw_entry(root_id, "after"));
  EXPECT_TRUE(std::none_of(seen_.begin(), seen_.end(),
                           [&](const FolderChange& c) { return c.id == id && !c.folder_gone; }));
}

}  // namespace
}  // namespace larkspan::host
