#include "agents/connect/restore.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"
#include "agents/connect/backup.h"
#include "agents/connect/files.h"
#include "agents/connect/record.h"
#include "agents/formats/document.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;
using platform::FileMode;
using platform::Platform;

enum class Outcome {
  untouched,
  restored,
  merged,
  removed,
  deleted,
  unparsable,
  not_merged,
  backup_missing,
  no_backup,
};

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::untouched:
      return "untouched";
    case Outcome::restored:
      return "restored";
    case Outcome::merged:
      return "merged";
    case Outcome::removed:
      return "removed";
    case Outcome::deleted:
      return "deletedWhileConnected";
    case Outcome::unparsable:
      return "unparsable";
    case Outcome::not_merged:
      return "notMerged";
    case Outcome::backup_missing:
      return "backupMissing";
    case Outcome::no_backup:
      return "noBackup";
  }
  return "untouched";
}

// The file is the user's again after this outcome.
bool users_again(Outcome outcome) {
  return outcome != Outcome::backup_missing && outcome != Outcome::no_backup;
}

// One file of the connection, as found.
struct Item {
  std::string path;  // as the agent reads it
  FilePlace place;
  std::string key;  // its record entry's key; empty without one
  FileNow now;
};

// What to do with one file.
struct Plan {
  Outcome outcome = Outcome::untouched;
  std::string target;                // where the user's file goes
  std::optional<std::string> bytes;  // its content; none with `remove` or nothing to write
  bool remove = false;
  FileMode mode = 0;
  bool keep_current = false;  // keep the file as it is now as a backup first
  std::string restored_from;  // the backup the user's version came from
  std::size_t kept = 0;
  bool relink = false;                 // put the agent's link back
  bool release = false;                // the record lets go of the file
  std::vector<KeyPath> overridden;     // our keys the user changed, given their own values back
  std::vector<std::string> set_aside;  // copies kept at reconnects
};

using Candidate = OriginalBytes;

struct Restorer {
  Platform& os;
  ManagedState& state;
  std::string agent;
  std::string root;
  std::vector<std::string> roots;  // every service address the files were connected to
  bool connected = false;          // a file that can tell holds the connection

  // The user's version (`bytes` none: there was no file) in place of the file.
  static void give_back(Plan& plan, const std::optional<Candidate>& original) {
    if (original) {
      plan.bytes = original->bytes;
      plan.mode = original->mode;
      plan.restored_from = original->path;
    } else {
      plan.remove = true;
    }
  }

  Plan managed_plan(const Item& item, ManagedFile& managed) {
    const Original& original = *managed.original;
    Plan plan;
    plan.target = item.key;
    plan.release = true;
    plan.relink = managed.link && !item.place.link_target;
    plan.overridden = managed.overridden;
    plan.set_aside = managed.set_aside;
    const std::vector<KeyPath> ours =
        managed.ours.empty() ? larkspan_keys(agent, item.path) : managed.ours;
    std::optional<Candidate> user;
    // The user's version lost what a reconnect folded into it: the one from before that.
    bool folds_lost = false;
    if (original.existed) {
      user = original_bytes(os, original, item.key);
      if (!user && managed.first && managed.first->existed) {
        user = original_bytes(os, *managed.first, item.key);
        folds_lost = user.has_value();
      }
      if (!user) {
        // The user's version is lost: at least this program's keys go.
        plan.outcome = Outcome::backup_missing;
        if (item.now.bytes) {
          plan.keep_current = true;
          plan.bytes = without_keys(format_of(item.path), *item.now.bytes, ours);
          plan.mode = item.now.status->mode & 0777;
        }
        return plan;
      }
    }
    if (!item.now.bytes) {
      plan.outcome = Outcome::deleted;
      if (user) give_back(plan, user);
      return plan;
    }
    // The file as it is now is kept unless it is exactly this program's last output.
    plan.keep_current = !is_last_output(&managed, item.now.hash);
    plan.outcome = original.existed ? Outcome::restored : Outcome::removed;
    give_back(plan, user);
    const FileMode now_mode = item.now.status->mode & 0777;
    plan.mode = users_mode(user ? user->mode : owner_read_write, now_mode, managed.output_mode);
    if (folds_lost || managed.not_folded) plan.outcome = Outcome::not_merged;
    // An older version's record has no snapshot: the user's version alone.
    if (folds_lost || !managed.output.snapshot) return plan;
    const Merge merge = merge_documents(
        format_of(item.path), user ? std::string_view(user->bytes) : std::string_view(),
        managed.output, [&](std::string_view bytes) { return os.sha256_hex(bytes); },
        *item.now.bytes, ours);
    for (const KeyPath& key : merge.overridden) {
      if (std::find(plan.overridden.begin(), plan.overridden.end(), key) == plan.overridden.end()) {
        plan.overridden.push_back(key);
      }
    }
    switch (merge.kind) {
      case Merge::Kind::merged:
        if (merge.kept > 0) {
          plan.kept = merge.kept;
          plan.remove = false;
          plan.bytes = merge.text;
        }
        // What reconnects folded in counts as kept too.
        plan.kept += managed.folded;
        if (plan.kept > 0 && !managed.not_folded) plan.outcome = Outcome::merged;
        break;
      case Merge::Kind::current_unparsable:
        plan.outcome = Outcome::unparsable;
        break;
      case Merge::Kind::original_unparsable:
      case Merge::Kind::not_merged:
        plan.outcome = Outcome::not_merged;
        break;
    }
    return plan;
  }

  Result<Plan> plan_for(const Item& item) {
    ManagedFile* managed = item.key.empty() ? nullptr : state.find(item.key);
    if (managed != nullptr && managed->original) return managed_plan(item, *managed);
    Plan plan;
    plan.target = item.place.real;
    const bool holds =
        item.now.bytes && (tells_connection(agent, item.path)
                               ? holds_connection_to(agent, item.path, *item.now.bytes, root, roots)
                               : connected);
    // Only a file that holds the connection is replaced.
    if (!holds) return plan;
    auto found = users_backup(os, managed, agent, item.path, item.place.real, root, roots);
    if (!found) return found.error();
    if (!*found) {
      plan.outcome = Outcome::no_backup;
      return plan;
    }
    plan.outcome = Outcome::restored;
    plan.keep_current = !is_last_output(managed, item.now.hash);
    give_back(plan, *found);
    plan.release = managed != nullptr;
    return plan;
  }

  // Carries out the plan; returns where the file as it was is kept, when it was.
  Result<std::optional<std::string>> carry_out(const Item& item, const Plan& plan) {
    std::optional<std::string> kept_at;
    if (plan.keep_current && item.now.bytes) {
      auto kept =
          make_backup(os, item.place.real, *item.now.bytes, owner_read_write, BackupKind::kept);
      if (!kept) return failed_on(item.path, kept.error());
      kept_at = std::move(*kept);
    }
    if (plan.bytes || plan.remove) {
      auto status = os.file_status(plan.target);
      if (!status) return failed_on(plan.target, status.error());
      if (plan.remove) {
        if (*status) {
          if (auto removed = os.remove_file(plan.target); !removed)
            return failed_on(plan.target, removed.error());
        }
      } else {
        auto now = *status ? read_agent_file(os, plan.target) : Result<std::string>(Error{""});
        Result<void> put = now && *now == *plan.bytes
                               ? os.set_file_mode(plan.target, plan.mode)
                               : write_atomically(os, plan.target, *plan.bytes, plan.mode,
                                                  FileAccess::private_to_user);
        if (!put) return failed_on(plan.target, put.error());
      }
    }
    if (plan.relink) {
      const ManagedFile* managed = state.find(item.key);
      if (auto linked = put_link(os, item.path, managed->link->target); !linked) {
        return failed_on(item.path, linked.error());
      }
    }
    if (plan.release) let_go(*state.find(item.key));
    return kept_at;
  }
};

// Finds a file of the connection and reads what it holds now.
Result<Item> find_item(Platform& os, ManagedState& state, const std::string& path) {
  auto place = place_of(os, path);
  if (!place) return place.error();
  Item item{.path = path, .place = std::move(*place), .key = {}, .now = {}};
  if (state.find(item.place.real) != nullptr) {
    item.key = item.place.real;
  } else if (auto [key, managed] = state.find_link(item.place.link_location); managed != nullptr) {
    // An agent replaced the link with a plain file, or it was deleted.
    item.key = key;
  } else if (state.find(path) != nullptr) {
    item.key = path;  // an older version's record
  }
  auto now = file_now(os, path, item.place);
  if (!now) return now.error();
  item.now = std::move(*now);
  return item;
}

// A key as the answer names it: its path dotted (a dotenv file's names alone).
std::string dotted_key(const std::string& path, const KeyPath& key) {
  if (format_of(path) == DocumentFormat::dotenv) return key.empty() ? std::string() : key.back();
  std::string out;
  for (const auto& part : key) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

json no_backup_found() { return json{{"message", "no backup found"}, {"ok", false}}; }

}  // namespace

Result<json> restore(Platform& os, std::string_view target, std::string_view service_root) {
  const std::string agent(restore_target_id(target));
  // Only a catalog agent's own files are ever restored.
  const std::vector<std::string> paths = connection_files(os, agent);
  if (paths.empty()) return no_backup_found();

  auto state = ManagedState::open(os);
  if (!state) return state.error();

  // Every file is read before any is changed: one that cannot be read stops the restore.
  std::vector<Item> items;
  for (const auto& path : paths) {
    auto item = find_item(os, *state, path);
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  // Files of this connection recorded elsewhere (another KIMI_SHARE_DIR, another spelling of
  // the home folder) are given back too.
  const std::string group(connection_group(agent));
  for (const auto& entry : state->files()) {
    const ManagedFile& managed = entry.second;
    if (managed.group != group || !managed.original) continue;
    if (std::any_of(items.begin(), items.end(),
                    [&](const Item& item) { return item.key == entry.first; })) {
      continue;
    }
    auto item = find_item(os, *state, managed.link ? managed.link->location : entry.first);
    if (!item) return item.error();
    item->key = entry.first;
    items.push_back(std::move(*item));
  }

  Restorer restorer{os, *state, agent, std::string(service_root), {}, false};
  for (const Item& item : items) {
    if (const ManagedFile* managed = item.key.empty() ? nullptr : state->find(item.key)) {
      for (const auto& root : managed->roots) {
        if (std::find(restorer.roots.begin(), restorer.roots.end(), root) == restorer.roots.end()) {
          restorer.roots.push_back(root);
        }
      }
    }
  }
  for (const Item& item : items) {
    restorer.connected =
        restorer.connected ||
        (item.now.bytes && tells_connection(agent, item.path) &&
         holds_connection_to(agent, item.path, *item.now.bytes, restorer.root, restorer.roots));
  }

  std::vector<Plan> plans;
  for (const Item& item : items) {
    auto plan = restorer.plan_for(item);
    if (!plan) return plan.error();
    plans.push_back(std::move(*plan));
  }

  json files = json::array();
  std::size_t kept_changes = 0;
  bool all_users = true;
  bool given_back = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto kept_at = restorer.carry_out(items[i], plans[i]);
    if (!kept_at) {
      // What was given back so far stays given back.
      (void)state->save();
      return kept_at.error();
    }
    const Plan& plan = plans[i];
    kept_changes += plan.kept;
    all_users = all_users && users_again(plan.outcome);
    given_back =
        given_back || (plan.outcome != Outcome::untouched && plan.outcome != Outcome::no_backup);
    // Where the file as it was is kept: now, or, when it was exactly this program's output,
    // at the last reconnect that could not keep all of it.
    std::optional<std::string> kept_where = std::move(*kept_at);
    if (!kept_where && !plan.set_aside.empty() &&
        (!plan.overridden.empty() || plan.outcome == Outcome::not_merged)) {
      kept_where = plan.set_aside.back();
    }
    json file{
        {"outcome", outcome_name(plan.outcome)},
        {"path", items[i].path},
        {"restoredFrom", plan.restored_from.empty() ? json(nullptr) : json(plan.restored_from)},
        {"keptAt", kept_where ? json(*kept_where) : json(nullptr)}};
    if (plan.outcome == Outcome::merged) file["keptChanges"] = plan.kept;
    if (!plan.overridden.empty()) {
      json keys = json::array();
      for (const KeyPath& key : plan.overridden) keys.push_back(dotted_key(items[i].path, key));
      file["overridden"] = std::move(keys);
    }
    if (!plan.set_aside.empty()) file["setAside"] = plan.set_aside;
    files.push_back(std::move(file));
  }
  if (auto saved = state->save(); !saved) return saved.error();

  if (!given_back) {
    json answer = no_backup_found();
    // A file that still holds the connection is named.
    if (!all_users) answer["files"] = std::move(files);
    return answer;
  }
  // The main file speaks for the connection.
  const Plan& main = plans.front();
  json answer{
      {"files", std::move(files)},
      {"keptChanges", kept_changes},
      {"ok", all_users},
      {"restoredFrom", main.restored_from.empty() ? json(nullptr) : json(main.restored_from)}};
  if (main.outcome == Outcome::removed) answer["removed"] = true;
  return answer;
}

}  // namespace larkspan::agents
