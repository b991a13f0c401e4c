/*
 * Turns folder-watch events into debounced messages naming the agents whose files may have
 * changed. plan() expands watch_places into targets (each place, plus its folder's own entry as a
 * structural target), falls back to the nearest existing folder above a missing one, merges
 * targets that share a watch, and ends watches no longer asked for. The thread started by the
 * first subscribe runs run(): it waits on the FolderWatch until the burst deadline, handle() maps
 * changes through the matchers into pending agents and may ask for a replan, and tell() sends one
 * message to every listener once the deadline passes. watched_, by_path_ and pending_ are touched
 * only by that thread; listeners and coverage each have their own mutex.
 */
#include "host/agent_watch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "agents/catalog/catalog.h"
#include "agents/catalog/detect.h"

namespace larkspan::host {
namespace {

// One folder and entry the plan asks for, on behalf of one agent.
struct Target {
  std::string folder;
  std::string name;
  bool any_extension = false;
  // True for a folder on the way to a place rather than the place itself; a change to it makes
  // handle() replan.
  bool structural = false;
  std::string agent;
};

// Exact match, or with any_extension a name, a dot and at least one more character: "config"
// matches "config.json" but not "config." or "configx".
bool matches(const std::string& entry, const std::string& name, bool any_extension) {
  if (entry == name) return true;
  return any_extension && entry.size() > name.size() + 1 && entry.starts_with(name) &&
         entry[name.size()] == '.';
}

}  // namespace

// A std::set serializes as a sorted JSON array, e.g. {"agents":["a","b"]}; an empty set gives
// {"agents":[]}.
std::string agents_message(const std::set<std::string>& agent_ids) {
  return nlohmann::json{{"agents", agent_ids}}.dump();
}

AgentWatch::AgentWatch(platform::Platform& os, std::unique_ptr<FolderWatch> folders, Log log,
                       WatchTiming timing)
    : os_(os), folders_(std::move(folders)), log_(std::move(log)), timing_(timing) {}

AgentWatch::~AgentWatch() {
  // stopping_ is set before the wake so the loop, which checks it right after wait() returns,
  // exits instead of handling changes.
  stopping_ = true;
  folders_->wake();
  std::thread thread;
  {
    std::lock_guard lock(listeners_mutex_);
    thread = std::move(thread_);
  }
  // Joined without the lock, which the thread takes to tell its listeners.
  if (thread.joinable()) thread.join();
}

AgentChanges::Subscription AgentWatch::subscribe(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  // Ids only grow, so a subscription's end erases its own listener and no other. The thread starts
  // only on the first subscription, under the same lock that end and tell() take.
  const int id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  return Subscription([this, id] {
    std::lock_guard end(listeners_mutex_);
    listeners_.erase(id);
  });
}

AgentWatch::Coverage AgentWatch::coverage() {
  std::unique_lock lock(coverage_mutex_);
  // Only plan() on the watch's thread sets coverage_, so this returns only after some subscribe
  // has started that thread and it has planned once.
  planned_.wait(lock, [this] { return coverage_.has_value(); });
  return *coverage_;
}

std::string AgentWatch::compared(std::string_view name) const {
  std::string out(name);
  // Windows compares names without letter case.
  if (os_.kind() == platform::OsKind::windows) {
    // Both matcher names and reported change names pass through here, so on Windows they compare
    // without letter case; elsewhere they pass unchanged.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::set<std::string> AgentWatch::plan() {
  std::vector<Target> targets;
  for (const auto& place : agents::watch_places(os_)) {
    targets.push_back({place.folder, place.name, place.any_extension, false, place.agent_id});
    // The folder itself may be removed, replaced or linked elsewhere: its own folder tells.
    auto parent = os_.split(place.folder);
    // Skips a place whose folder has no usable parent (a root splits into itself or an empty
    // name). For folder /home/u/.kimi it adds the structural target /home/u with name .kimi.
    if (!parent.folder.empty() && parent.folder != place.folder && !parent.name.empty()) {
      targets.push_back({parent.folder, parent.name, false, true, place.agent_id});
    }
  }

  std::map<std::string, WatchId> by_path;
  std::map<WatchId, Watched> watched;
  std::set<WatchId> added;
  bool limited = false;
  // A watch is found first among those chosen in this plan, then among the previous plan's
  // by_path_, and only then added to the OS. When the OS limit is hit this target is dropped and
  // the plan is marked limited. Any other failure moves the target up one folder as a structural
  // target, until a folder has no parent.
  for (Target& target : targets) {
    while (true) {
      std::optional<WatchId> id;
      if (auto known = by_path.find(target.folder); known != by_path.end()) {
        id = known->second;
      } else if (auto kept = by_path_.find(target.folder); kept != by_path_.end()) {
        id = kept->second;
      } else {
        const WatchAdded result = folders_->add(target.folder);
        if (result.outcome == WatchAdded::Outcome::limit) {
          limited = true;
          break;
        }
        if (result.outcome == WatchAdded::Outcome::watching) {
          id = result.id;
          added.insert(result.id);
        }
      }
      if (!id) {
        // Not there (yet): the folder above tells when it comes.
        auto parent = os_.split(target.folder);
        if (parent.folder.empty() || parent.folder == target.folder || parent.name.empty()) break;
        target = {parent.folder, parent.name, false, true, target.agent};
        continue;
      }
      // One OS watch can be reached under several paths; each path is listed once, and targets
      // with the same name and flags share a matcher whose agent set is the union of theirs.
      by_path.emplace(target.folder, *id);
      Watched& folder = watched[*id];
      if (std::find(folder.paths.begin(), folder.paths.end(), target.folder) ==
          folder.paths.end()) {
        folder.paths.push_back(target.folder);
      }
      const std::string name = compared(target.name);
      auto same =
          std::find_if(folder.matchers.begin(), folder.matchers.end(), [&](const Matcher& m) {
            return m.name == name && m.any_extension == target.any_extension &&
                   m.structural == target.structural;
          });
      if (same == folder.matchers.end()) {
        folder.matchers.push_back({name, target.any_extension, target.structural, {}});
        same = std::prev(folder.matchers.end());
      }
      same->agents.insert(target.agent);
      break;
    }
  }

  // Watches no longer asked for end; one that two paths shared ends with the last of them.
  std::set<WatchId> ended;
  // Previous watches that no new path reaches are removed; ended keeps an id shared by two old
  // paths from being removed twice.
  for (const auto& [path, id] : by_path_) {
    if (!watched.contains(id) && ended.insert(id).second) folders_->remove(id);
  }

  std::set<std::string> fresh;
  for (WatchId id : added) {
    // A folder already watched under another path is not new.
    const bool known = std::any_of(by_path_.begin(), by_path_.end(),
                                   [id](const auto& entry) { return entry.second == id; });
    if (known) continue;
    for (const Matcher& matcher : watched[id].matchers) {
      fresh.insert(matcher.agents.begin(), matcher.agents.end());
    }
  }
  watched_ = std::move(watched);
  by_path_ = std::move(by_path);

  // Logged only when the limit is newly reached; told_limit_ drops back to false once a plan fits,
  // so a later limit is logged again.
  if (limited && !told_limit_) {
    log_(
        "larkspan-desktop: the system's limit of file watches is reached; some agents' "
        "changes show only when the window gains focus");
  }
  told_limit_ = limited;
  {
    std::lock_guard lock(coverage_mutex_);
    // folders counts distinct OS watches, not paths; notify_all wakes any coverage() caller
    // waiting for the first plan.
    coverage_ = Coverage{watched_.size(), limited};
  }
  planned_.notify_all();
  return fresh;
}

void AgentWatch::mark(const std::set<std::string>& agents) {
  if (agents.empty()) return;
  const auto now = Clock::now();
  // first_change_ is set only at the start of a burst, while last_change_ moves with every change;
  // an empty set returns early and starts no burst.
  if (pending_.empty()) first_change_ = now;
  last_change_ = now;
  pending_.insert(agents.begin(), agents.end());
}

void AgentWatch::handle(const FolderChanges& changes) {
  // An overflow means events were lost, so every catalog agent is marked and the whole plan is
  // redone.
  if (changes.overflow) {
    std::set<std::string> all;
    for (const std::string_view id : agents::catalog_ids()) all.emplace(id);
    mark(all);
    replan_ = true;
  }
  for (const FolderChange& change : changes.changes) {
    auto found = watched_.find(change.id);
    // Events for a watch that forget() already ended are skipped.
    if (found == watched_.end()) continue;
    if (change.folder_gone) {
      // Whatever the folder held went with it; the plan finds where to watch now.
      for (const Matcher& matcher : found->second.matchers) mark(matcher.agents);
      // The paths are copied because forget() erases from that vector and may erase the whole
      // entry.
      const std::vector<std::string> paths = found->second.paths;
      for (const auto& path : paths) forget(path);
      replan_ = true;
      continue;
    }
    const std::string name = compared(change.name);
    bool structural = false;
    for (const Matcher& matcher : found->second.matchers) {
      if (!matches(name, matcher.name, matcher.any_extension)) continue;
      mark(matcher.agents);
      structural = structural || matcher.structural;
    }
    if (!structural) continue;
    // What stood at that name may be gone or replaced, and its own watch may not say so (not
    // every OS tells a watch that its folder went): it is watched anew, if it is still there.
    replan_ = true;
    const std::vector<std::string> paths = found->second.paths;
    // The child is forgotten under its real name, not the compared one, so the next plan watches
    // it anew if it is still there. The paths are copied since forget() can erase entries of
    // watched_.
    for (const auto& path : paths) forget(os_.join(path, change.name));
  }
}

// An unknown folder is ignored. The OS watch and its Watched entry end only when no other path
// still maps to the same id.
void AgentWatch::forget(const std::string& folder) {
  auto known = by_path_.find(folder);
  if (known == by_path_.end()) return;
  const WatchId id = known->second;
  by_path_.erase(known);
  auto watched = watched_.find(id);
  if (watched != watched_.end()) std::erase(watched->second.paths, folder);
  const bool shared = std::any_of(by_path_.begin(), by_path_.end(),
                                  [id](const auto& entry) { return entry.second == id; });
  if (shared) return;
  folders_->remove(id);
  if (watched != watched_.end()) watched_.erase(watched);
}

std::optional<AgentWatch::Clock::time_point> AgentWatch::deadline() const {
  if (pending_.empty()) return std::nullopt;
  // With nothing pending there is no deadline and the wait has no time limit. With quiet 200 ms
  // and longest 1000 ms, one change at 0 is due at 200; changes every 150 ms keep moving last+200,
  // so first+1000 ends the burst at 1000.
  return std::min(first_change_ + timing_.longest, last_change_ + timing_.quiet);
}

void AgentWatch::tell() {
  // pending_ is cleared before the lock; the listeners run under it, so a subscription ending
  // meanwhile waits until they return.
  const std::string message = agents_message(pending_);
  pending_.clear();
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, listener] : listeners_) listener(message);
}

void AgentWatch::run() {
  // The agents found by the first plan are not marked, so starting the watch sends no message.
  plan();
  while (!stopping_) {
    FolderChanges changes;
    folders_->wait(deadline(), changes);
    if (stopping_) break;
    handle(changes);
    if (replan_) {
      replan_ = false;
      mark(plan());
    }
    if (auto due = deadline(); due && Clock::now() >= *due) {
      tell();
      // A link may now lead elsewhere, or a place may have come: the plan follows.
      mark(plan());
    }
  }
}

// Returns null, after logging the reason, when the OS gives no folder watch; otherwise the watch
// uses the default timing and does nothing until its first subscribe.
std::unique_ptr<AgentWatch> start_agent_watch(platform::Platform& os, AgentWatch::Log log) {
  auto folders = open_folder_watch();
  if (!folders) {
    log("larkspan-desktop: cannot watch the agents' files (" + folders.error().message +
        "); their changes show only when the window gains focus");
    return nullptr;
  }
  return std::make_unique<AgentWatch>(os, std::move(*folders), std::move(log));
}

}  // namespace larkspan::host
