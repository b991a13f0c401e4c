// The agent watch: which folders it follows for the agents' places, what it tells and when,
// against a scripted OS watch; then against the real one on a private home.

#include "host/agent_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "agents/platform/forwarding.h"

namespace larkspan::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = FolderWatch::Clock;
using Outcome = WatchAdded::Outcome;

// Short timings keep the tests fast: the 300ms wait used for "nothing told" is three times
// `longest`, and the 100ms sleeps after a burst reach it, so a message that was going to come
// would have come by then.
constexpr WatchTiming fast{.quiet = 20ms, .longest = 100ms};

// A home at "/h" with PATH "/h/bin"; nothing on disk is looked at.
class FakeHome : public platform::ForwardingPlatform {
 public:
  // Locked because the test thread changes PATH here while the watch may be reading it through
  // environment_variable at the same moment.
  void set_path(std::string value) {
    std::lock_guard lock(mutex_);
    path_ = std::move(value);
  }
  std::string home_dir() override { return "/h"; }
  std::string local_app_data_dir() override { return "/h/.local/share"; }
  std::optional<std::string> environment_variable(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (name == "PATH") return path_;
    return std::nullopt;
  }
  // Every path is its own target here, so two places reach one folder only where Script::same_as
  // says so.
  std::optional<std::string> resolve_links(const std::string& path) override { return path; }

 private:
  std::mutex mutex_;
  std::string path_ = "/h/bin";
};

// The OS's watch as a script: which folders exist, what changes come.
struct Script {
  // One mutex guards every field below; ScriptedFolders and the test helpers each take it before
  // touching any of them.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> folders;
  // add returns the mapped id for such a path, whether or not the path is listed in `folders`.
  std::map<std::string, WatchId> same_as;  // a path that reaches another's folder
  std::set<std::string> over_limit;
  // Paths currently watched, with their ids; remove erases the entry, so adding the same folder
  // again later draws a fresh id from `next`.
  std::map<std::string, WatchId> ids;
  std::vector<WatchId> removed;
  // Each deadline passed to wait, in order; an empty one means the watch waited with no timer at
  // all.
  std::vector<std::optional<Clock::time_point>> deadlines;
  std::deque<FolderChanges> queued;
  // Set by wake and cleared by the wait it ends, so one wake ends only one wait.
  bool woken = false;
  // Ids start at 1; 0 is what add returns for a folder at the limit or absent.
  WatchId next = 1;

  // Throws when the path is not watched, so calling it also asserts that a watch exists.
  WatchId id_of(const std::string& path) {
    std::lock_guard lock(mutex);
    return ids.at(path);
  }
  void push(FolderChanges changes) {
    std::lock_guard lock(mutex);
    queued.push_back(std::move(changes));
    changed.notify_all();
  }
  void change(const std::string& folder, const std::string& name) {
    // A single entry for a file in the folder, with both flags false; the tests use `{id, "",
    // true}` for the folder itself going and `{{}, true}` for an overflow.
    push({{{id_of(folder), name, false}}, false});
  }
};

class ScriptedFolders final : public FolderWatch {
 public:
  explicit ScriptedFolders(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // The limit is checked first, then aliases, then existence; emplace keeps an existing id, so
  // adding a watched folder twice returns the same id and does not advance `next`.
  WatchAdded add(const std::string& folder) override {
    std::lock_guard lock(script_->mutex);
    if (script_->over_limit.contains(folder)) return {Outcome::limit, 0};
    if (auto alias = script_->same_as.find(folder); alias != script_->same_as.end()) {
      return {Outcome::watching, alias->second};
    }
    if (!script_->folders.contains(folder)) return {Outcome::absent, 0};
    auto [at, fresh] = script_->ids.emplace(folder, script_->next);
    if (fresh) ++script_->next;
    return {Outcome::watching, at->second};
  }
  void remove(WatchId id) override {
    std::lock_guard lock(script_->mutex);
    script_->removed.push_back(id);
    std::erase_if(script_->ids, [id](const auto& entry) { return entry.second == id; });
  }
  // The deadline is recorded before waiting so tests can tell timed waits from untimed ones; on
  // timeout, or on a wake with nothing queued, `out` is left as it was.
  void wait(std::optional<Clock::time_point> deadline, FolderChanges& out) override {
    std::unique_lock lock(script_->mutex);
    script_->deadlines.push_back(deadline);
    const auto ready = [this] { return !script_->queued.empty() || script_->woken; };
    if (deadline) {
      script_->changed.wait_until(lock, *deadline, ready);
    } else {
      script_->changed.wait(lock, ready);
    }
    script_->woken = false;
    if (script_->queued.empty()) return;
    out = std::move(script_->queued.front());
    script_->queued.pop_front();
  }
  void wake() override {
    std::lock_guard lock(script_->mutex);
    script_->woken = true;
    script_->changed.notify_all();
  }

 private:
  std::shared_ptr<Script> script_;
};

// What the listener was told, in order.
struct Told {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> messages;

  // The listener keeps `this`, so a Told must outlive the subscription; both fixtures declare it
  // before the watch and the subscription, so it is destroyed after them.
  AgentChanges::Listener listener() {
    return [this](const std::string& message) {
      std::lock_guard lock(mutex);
      messages.push_back(message);
      arrived.notify_all();
    };
  }
  // The next message within `within`, or "" when none came.
  std::string next(std::size_t& read, std::chrono::milliseconds within = 3s) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, within, [&] { return messages.size() > read; });
    return messages.size() > read ? messages[read++] : "";
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

// What a change under /h/.claude is told as: both Claude agents, in this order.
const std::string claude = R"({"agents":["claude-cli","claude-desktop"]})";

class AgentWatchTest : public ::testing::Test {
 protected:
  // Folders are set before the watch exists so its first plan sees them; coverage() is called
  // after subscribe with its result discarded, and tests then call id_of at once, which throws
  // unless the first watches were already added.
  void start(std::set<std::string> folders) {
    script_->folders = std::move(folders);
    watch_ = std::make_unique<AgentWatch>(
        os_, std::make_unique<ScriptedFolders>(script_),
        [this](std::string_view line) { log_.emplace_back(line); }, fast);
    subscription_ = watch_->subscribe(told_.listener());
    watch_->coverage();
  }

  FakeHome os_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::vector<std::string> log_;
  Told told_;
  std::size_t read_ = 0;
  // Declared after told_, so the watch and its subscription are destroyed before the Told their
  // listener writes to.
  std::unique_ptr<AgentWatch> watch_;
  // Declared last, so it is destroyed first, before the watch it came from.
  AgentChanges::Subscription subscription_;
};

// Five changes pushed back to back must come out as one message, and the first and last recorded
// waits, idle ones, must have no deadline.
TEST_F(AgentWatchTest, ABurstOfWritesIsToldOnceAndIdleWaitsWithoutATimer) {
  start({"/h", "/h/.claude", "/h/bin"});
  for (int i = 0; i < 5; ++i) script_->change("/h/.claude", "settings.json");
  EXPECT_EQ(told_.next(read_), claude);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(told_.count(), 1u);
  // Before the burst and after it the watch waited with no deadline at all.
  std::lock_guard lock(script_->mutex);
  EXPECT_FALSE(script_->deadlines.front().has_value());
  EXPECT_FALSE(script_->deadlines.back().has_value());
}

// Cases run one at a time, each waiting for its own message, so the changes of two cases never
// fall in one burst.
TEST_F(AgentWatchTest, EachPlaceNamesItsOwnAgents) {
  start({"/h", "/h/.claude", "/h/.codex", "/h/bin", "/h/Applications"});
  struct Case {
    std::string folder;
    std::string name;
    std::string told;  // "" when nothing is
  };
  const Case cases[] = {
      {"/h/bin", "codex", R"({"agents":["codex-cli"]})"},
      {"/h/bin", "claude", R"({"agents":["claude-cli"]})"},
      {"/h/.codex", "auth.json", R"({"agents":["codex-cli","codex-desktop"]})"},
      {"/h/Applications", "Codex.AppImage", R"({"agents":["codex-desktop"]})"},
      // The folder of the files itself, replaced or removed.
      {"/h", ".claude", claude},
      {"/h/bin", "codex.cmd", ""},  // extensions count on Windows only
      {"/h/.claude", "settings.json.bak.1700000000", ""},
      {"/h", ".bash_history", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.name);
    script_->change(c.folder, c.name);
    // Nothing named is nothing told, well past the longest wait.
    EXPECT_EQ(told_.next(read_, c.told.empty() ? 300ms : 3s), c.told);
  }
}

// At the start /h/.codex is absent, so add refuses it and only /h covers that name until a change
// there names ".codex".
TEST_F(AgentWatchTest, AMissingFolderIsWatchedFromAboveUntilItComes) {
  start({"/h", "/h/bin"});
  {
    std::lock_guard lock(script_->mutex);
    EXPECT_FALSE(script_->ids.contains("/h/.codex"));
    script_->folders.insert("/h/.codex");
  }
  script_->change("/h", ".codex");
  EXPECT_EQ(told_.next(read_), R"({"agents":["codex-cli","codex-desktop"]})");
  // Now the folder itself is watched: its files are seen.
  script_->change("/h/.codex", "config.toml");
  // id_of would throw here unless the change above led to a successful add of /h/.codex.
  EXPECT_EQ(told_.next(read_), R"({"agents":["codex-cli","codex-desktop"]})");
}

TEST_F(AgentWatchTest, AFolderThatGoesIsWatchedFromAboveAgain) {
  start({"/h", "/h/.claude", "/h/bin"});
  const WatchId gone = script_->id_of("/h/.claude");
  {
    std::lock_guard lock(script_->mutex);
    script_->folders.erase("/h/.claude");
  }
  // The watched folder's own notice of going, with its id and an empty name.
  script_->push({{{gone, "", true}}, false});
  EXPECT_EQ(told_.next(read_), claude);
  // A file put where the folder was still tells.
  script_->change("/h", ".claude");
  EXPECT_EQ(told_.next(read_), claude);
}

// /h/.claude goes and comes back with no notice of its own; the change in /h must lead to removing
// the old id once and adding it again, which draws a new id.
TEST_F(AgentWatchTest, AFolderReplacedWithoutANoticeOfItsOwnIsWatchedAnew) {
  start({"/h", "/h/.claude", "/h/bin"});
  const WatchId old = script_->id_of("/h/.claude");
  // Removed and made again; only the folder above says so.
  script_->change("/h", ".claude");
  EXPECT_EQ(told_.next(read_), claude);
  const WatchId renewed = script_->id_of("/h/.claude");
  EXPECT_NE(renewed, old);
  {
    std::lock_guard lock(script_->mutex);
    EXPECT_EQ(std::count(script_->removed.begin(), script_->removed.end(), old), 1);
  }
  script_->change("/h/.claude", "settings.json");
  EXPECT_EQ(told_.next(read_), claude);
}

// An overflow with no entries names every agent, in this order.
TEST_F(AgentWatchTest, AnOverflowTellsEveryAgent) {
  start({"/h", "/h/bin"});
  script_->push({{}, true});
  EXPECT_EQ(
      told_.next(read_),
      R"({"agents":["claude-cli","claude-desktop","codex-cli","codex-desktop","gemini-cli","kimi-cli"]})");
}

// /h/bin refuses its watch; coverage says limited, the other folders still tell, and re-planning
// after an overflow at the same limit adds no second log line.
TEST_F(AgentWatchTest, AtTheLimitTheRestIsStillWatchedAndTheLogSaysSoOnce) {
  script_->over_limit = {"/h/bin"};
  start({"/h", "/h/.claude", "/h/bin"});
  EXPECT_TRUE(watch_->coverage().limited);
  script_->change("/h/.claude", "settings.json");
  EXPECT_EQ(told_.next(read_), claude);
  script_->push({{}, true});  // plans again, still at the limit
  told_.next(read_);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("limit"), std::string::npos);
  EXPECT_NE(log_[0].find("focus"), std::string::npos);
}

// At the start /h/alias is absent; after the overflow re-plan it is added with /h/bin's id, and
// when PATH drops it again the shared id must not be removed while /h/bin still uses it.
TEST_F(AgentWatchTest, AWatchTwoPathsShareEndsWithTheLastOfThem) {
  os_.set_path("/h/bin:/h/alias");
  start({"/h", "/h/bin"});
  // Re-planned with /h/alias reaching the same folder.
  const WatchId shared = script_->id_of("/h/bin");
  {
    std::lock_guard lock(script_->mutex);
    script_->same_as["/h/alias"] = shared;
  }
  script_->push({{}, true});
  // The result is discarded: waiting for the overflow's message makes the re-plan finish before
  // the test goes on.
  told_.next(read_);
  os_.set_path("/h/bin");
  script_->push({{}, true});
  told_.next(read_);
  {
    std::lock_guard lock(script_->mutex);
    EXPECT_EQ(std::count(script_->removed.begin(), script_->removed.end(), shared), 0);
  }
  script_->change("/h/bin", "codex");
  EXPECT_EQ(told_.next(read_), R"({"agents":["codex-cli"]})");
}

// Before any subscribe there must be no add and no wait at all; subscribing starts it, and
// coverage then counts folders.
TEST_F(AgentWatchTest, NothingRunsUntilSomeoneListens) {
  script_->folders = {"/h", "/h/.claude", "/h/bin"};
  AgentWatch unheard(
      os_, std::make_unique<ScriptedFolders>(script_), [](std::string_view) {}, fast);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(script_->mutex);
    EXPECT_TRUE(script_->ids.empty());
    EXPECT_TRUE(script_->deadlines.empty());
  }
  auto listening = unheard.subscribe(told_.listener());
  EXPECT_GT(unheard.coverage().folders, 0u);
}

// After the subscription ends, a change that would be told reaches no listener.
TEST_F(AgentWatchTest, AnEndedSubscriptionHearsNothing) {
  start({"/h", "/h/.claude", "/h/bin"});
  subscription_.reset();
  script_->change("/h/.claude", "settings.json");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(told_.count(), 0u);
}

// ---- on disk --------------------------------------------------------------------------------

class OnDisk : public ::testing::Test {
 protected:
  class Home : public platform::ForwardingPlatform {
   public:
    explicit Home(fs::path root) : root_(std::move(root)) {}
    std::string home_dir() override { return root_.string(); }
    std::string local_app_data_dir() override { return (root_ / ".local/share").string(); }
    std::optional<std::string> environment_variable(std::string_view name) override {
      if (name == "PATH") return (root_ / "bin").string();
      return std::nullopt;
    }

   private:
    fs::path root_;
  };

  void SetUp() override {
    std::random_device random;
    // A random suffix keeps separate runs from sharing a home; bin is made so PATH names a real
    // folder, while .claude is left out.
    root_ = fs::temp_directory_path() / ("larkspan-agent-watch-" + std::to_string(random()));
    fs::create_directories(root_ / "bin");
    home_ = std::make_unique<Home>(root_);
    auto folders = open_folder_watch();
    // open_folder_watch can fail; the ASSERT then stops the test before the watch is built.
    ASSERT_TRUE(folders);
    watch_ = std::make_unique<AgentWatch>(
        *home_, std::move(*folders), [](std::string_view) {}, fast);
    subscription_ = watch_->subscribe(told_.listener());
    watch_->coverage();
  }
  // The watch ends before the tree is deleted, and remove_all's error is ignored so a failed
  // cleanup does not fail the test.
  void TearDown() override {
    subscription_.reset();
    watch_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Waits for a message that names `agent`, skipping others.
  bool told_of(const std::string& agent) {
    for (std::string message = told_.next(read_); !message.empty(); message = told_.next(read_)) {
      if (message.find("\"" + agent + "\"") != std::string::npos) return true;
    }
    return false;
  }
  void write(const fs::path& relative, const std::string& text) {
    // Parent folders are made first, so writing .claude/settings.json also creates .claude; the
    // temporary stream is flushed and closed at the end of the statement.
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  fs::path root_;
  std::unique_ptr<Home> home_;
  Told told_;
  std::size_t read_ = 0;
  std::unique_ptr<AgentWatch> watch_;
  AgentChanges::Subscription subscription_;
};

// Starts with no .claude folder, so the first write is seen through /h and the folder's watch must
// then be added.
TEST_F(OnDisk, FollowsTheAgentsFilesAsTheyComeGoAndAreReplaced) {
  // The folder is not there at the start.
  write(".claude/settings.json", "{}");
  EXPECT_TRUE(told_of("claude-cli"));
  // Replaced atomically.
  write(".claude/settings.json.tmp", "{\"a\":1}");
  fs::rename(root_ / ".claude/settings.json.tmp", root_ / ".claude/settings.json");
  EXPECT_TRUE(told_of("claude-desktop"));
  // A program put on PATH.
  write("bin/codex", "#!/bin/sh\n");
  EXPECT_TRUE(told_of("codex-cli"));
  // A folder replaced by a file, then by a folder again.
  fs::remove_all(root_ / ".claude");
  // .claude is now a file, not a folder, and must still be told from /h.
  write(".claude", "not a folder");
  EXPECT_TRUE(told_of("claude-cli"));
  fs::remove(root_ / ".claude");
  write(".claude/settings.json", "{}");
  EXPECT_TRUE(told_of("claude-cli"));
  write(".claude/settings.json", "{\"b\":2}");
  EXPECT_TRUE(told_of("claude-cli"));
}

TEST_F(OnDisk, ALinkLoopInAFolderPlaceIsWaitedOut) {
  std::error_code no_links;
  // A link to itself; the error_code overload reports platforms without links instead of throwing.
  fs::create_directory_symlink(root_ / ".codex", root_ / ".codex", no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here";
  EXPECT_TRUE(told_of("codex-cli"));
  // The loop is replaced by a real folder, whose file must be seen.
  fs::remove(root_ / ".codex");
  write(".codex/config.toml", "model = \"m\"\n");
  EXPECT_TRUE(told_of("codex-desktop"));
}

}  // namespace
}  // namespace larkspan::host
