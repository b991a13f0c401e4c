#pragma once
// The live watch of the agents' files and programs. The places come from agents::watch_places;
// the watch follows their folders (while a folder is missing, the nearest folder above it that
// exists), and tells its listeners which agents' detection may have changed: one message per
// burst of changes, `{"agents":[ID, ...]}` with their catalog ids. At idle nothing runs: its
// thread waits on the OS with no time limit. Where the OS's limit of watches runs out, the watch
// covers what it could and says so once in the log; the page still refreshes on focus.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agents/platform/platform.h"
#include "host/folder_watch.h"

namespace larkspan::host {

// What the front ends listen to: the watch, or a stand-in in tests.
class AgentChanges {
 public:
  // Called on the watch's own thread: it should hand the message on, not work on it.
  using Listener = std::function<void(const std::string& message)>;

  // Listens until destroyed; ends before the source does.
  class Subscription {
   public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
      reset();
      end_ = std::exchange(other.end_, {});
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    // Once this returns, the listener is not running and is not called again.
    void reset() {
      if (end_) std::exchange(end_, {})();
    }

   private:
    std::function<void()> end_;
  };

  virtual ~AgentChanges() = default;
  virtual Subscription subscribe(Listener listener) = 0;
};

// The message that names `agent_ids`, sorted.
std::string agents_message(const std::set<std::string>& agent_ids);

struct WatchTiming {
  // A burst is told once no change came for this long...
  std::chrono::milliseconds quiet{200};
  // ...or, in a flood that does not pause, this long after its first change.
  std::chrono::milliseconds longest{1000};
};

class AgentWatch final : public AgentChanges {
 public:
  using Log = std::function<void(std::string_view line)>;

  AgentWatch(platform::Platform& os, std::unique_ptr<FolderWatch> folders, Log log,
             WatchTiming timing = {});
  AgentWatch(const AgentWatch&) = delete;
  AgentWatch& operator=(const AgentWatch&) = delete;
  ~AgentWatch() override;

  // The first listener starts the watch's thread: a front end subscribes once it has set up
  // the process (a window sets environment variables that the thread reads), and a program
  // that nobody listens to watches nothing.
  Subscription subscribe(Listener listener) override;

  // What the watch covers once it has planned: how many folders it watches, and whether the
  // OS's limit left some out. Waits for the first plan, once there is a listener.
  struct Coverage {
    std::size_t folders = 0;
    bool limited = false;
  };
  Coverage coverage();

 private:
  struct Matcher {
    std::string name;  // as compared (lower case on Windows)
    bool any_extension = false;
    // A folder on the way to a place: its change can change where the places are.
    bool structural = false;
    std::set<std::string> agents;
  };
  struct Watched {
    std::vector<std::string> paths;
    std::vector<Matcher> matchers;
  };
  using Clock = FolderWatch::Clock;

  void run();
  // Watches the folders of the places now; returns the agents of folders newly watched.
  std::set<std::string> plan();
  void handle(const FolderChanges& changes);
  // Stops watching `folder` (its watch ends with the last path that reaches it).
  void forget(const std::string& folder);
  void mark(const std::set<std::string>& agents);
  std::optional<Clock::time_point> deadline() const;
  void tell();
  std::string compared(std::string_view name) const;

  platform::Platform& os_;
  std::unique_ptr<FolderWatch> folders_;
  Log log_;
  WatchTiming timing_;

  // The watch's thread only.
  std::map<WatchId, Watched> watched_;
  std::map<std::string, WatchId> by_path_;
  std::set<std::string> pending_;
  Clock::time_point first_change_{};
  Clock::time_point last_change_{};
  bool replan_ = false;
  bool told_limit_ = false;

  std::mutex coverage_mutex_;
  std::condition_variable planned_;
  std::optional<Coverage> coverage_;

  std::mutex listeners_mutex_;
  std::map<int, Listener> listeners_;
  int next_listener_ = 0;

  std::atomic<bool> stopping_{false};
  std::thread thread_;  // started by the first listener, under `listeners_mutex_`
};

// The watch for a front end, started; none when the OS gives none (said in `log`).
std::unique_ptr<AgentWatch> start_agent_watch(platform::Platform& os, AgentWatch::Log log);

}  // namespace larkspan::host
