#include "agents/backup.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "agents/catalog.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::CopyMode;
using platform::FileAccess;
using platform::Platform;

// How many hashes of earlier output are remembered per file.
constexpr std::size_t history_limit = 64;
// Same-second backups probe at most this many names before giving up on a backup.
constexpr int backup_name_attempts = 1000;

struct ManagedFile {
  bool created_by_us = false;        // no file existed before this program wrote it
  std::vector<std::string> written;  // hashes of this program's output, oldest first
};

class ManagedState {
 public:
  explicit ManagedState(Platform& os) : os_(os), path_(managed_state_path(os)) {
    auto text = os_.read_file(path_);
    if (!text) return;
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_object()) return;
    for (const auto& [file, entry] : parsed["files"].items()) {
      if (!entry.is_object()) continue;
      ManagedFile managed;
      managed.created_by_us = entry.value("createdByUs", false);
      if (auto found = entry.find("written"); found != entry.end() && found->is_array()) {
        for (const auto& hash : *found) {
          if (hash.is_string()) managed.written.push_back(hash.get<std::string>());
        }
      }
      files_.emplace_back(file, std::move(managed));
    }
  }

  ManagedFile& entry(const std::string& file) {
    auto found = std::find_if(files_.begin(), files_.end(),
                              [&](const auto& item) { return item.first == file; });
    if (found != files_.end()) return found->second;
    return files_.emplace_back(file, ManagedFile{}).second;
  }

  const ManagedFile* find(const std::string& file) const {
    auto found = std::find_if(files_.begin(), files_.end(),
                              [&](const auto& item) { return item.first == file; });
    return found == files_.end() ? nullptr : &found->second;
  }

  // The record is a convenience: failing to save it must not fail the user's operation.
  void save() {
    json files = json::object();
    for (const auto& [file, managed] : files_) {
      files[file] = {{"createdByUs", managed.created_by_us}, {"written", managed.written}};
    }
    json document = {{"files", std::move(files)}, {"version", 1}};
    auto folder = os_.split(path_).folder;
    if (!folder.empty() && !os_.create_directories(folder)) return;
    (void)write_atomically(os_, path_, document.dump(2, ' ', false, json::error_handler_t::replace),
                           FileAccess::private_to_user);
  }

 private:
  Platform& os_;
  std::string path_;
  std::vector<std::pair<std::string, ManagedFile>> files_;
};

void remember_output(ManagedFile& managed, std::string hash) {
  std::erase(managed.written, hash);
  managed.written.push_back(std::move(hash));
  if (managed.written.size() > history_limit) managed.written.erase(managed.written.begin());
}

bool is_own_output(const ManagedFile* managed, const std::string& hash) {
  return managed != nullptr && std::find(managed->written.begin(), managed->written.end(), hash) !=
                                   managed->written.end();
}

bool is_last_output(const ManagedFile* managed, const std::string& hash) {
  return managed != nullptr && !managed->written.empty() && managed->written.back() == hash;
}

// Counter suffixes that keep sorting upward in byte order: 1..9, 91..99, 991..999, ...
void advance_counter(std::string& counter) {
  if (counter.empty()) {
    counter = "1";
  } else if (counter.back() < '9') {
    ++counter.back();
  } else {
    counter += '1';
  }
}

// Copies `path` to NAME.bak.SECONDS beside it, or to the next free name of that family.
std::optional<std::string> make_backup(Platform& os, const std::string& path, FileAccess access) {
  const auto parts = os.split(path);
  const std::string base = parts.name + ".bak." + std::to_string(os.unix_time());
  std::string counter;
  for (int attempt = 0; attempt < backup_name_attempts; ++attempt) {
    std::string name = counter.empty() ? base : base + "-" + counter;
    std::string backup = parts.folder.empty() ? name : os.join(parts.folder, name);
    auto copied = os.copy_file(path, backup, CopyMode::create_new, access);
    if (copied) return backup;
    if (!os.exists(backup)) return std::nullopt;  // a real copy failure, not a taken name
    advance_counter(counter);
  }
  return std::nullopt;
}

// Moves `path` aside under a fresh backup name (used when this program created the file).
bool move_aside(Platform& os, const std::string& path) {
  auto backup = make_backup(os, path, FileAccess::private_to_user);
  if (!backup) return false;
  return os.remove_file(path).has_value();
}

std::string temporary_name(std::string_view name) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return "." + std::string(name) + ".tmp-" + std::to_string(seed) + "-" +
         std::to_string(counter.fetch_add(1));
}

struct RestoreOutcome {
  bool restored = false;
  bool removed = false;
  std::string restored_from;
};

// Gives back the user's own version of one managed file.
RestoreOutcome restore_file(Platform& os, ManagedState& state, const std::string& path) {
  RestoreOutcome outcome;
  ManagedFile& managed = state.entry(path);

  if (managed.created_by_us) {
    // There was no file before this program wrote one: the user's configuration is "none".
    if (!os.exists(path) || move_aside(os, path)) {
      managed.created_by_us = false;
      outcome.restored = true;
      outcome.removed = true;
    }
    return outcome;
  }

  const auto parts = os.split(path);
  const std::string folder = parts.folder.empty() ? "." : parts.folder;
  const std::string prefix = parts.name + ".bak.";
  auto names = os.list_directory(folder);
  if (!names) return outcome;
  std::vector<std::string> backups;
  for (auto& name : *names) {
    if (name.starts_with(prefix)) backups.push_back(std::move(name));
  }
  // Newest first: the greatest name in byte order.
  std::sort(backups.begin(), backups.end(), std::greater<>());

  for (const auto& name : backups) {
    const std::string backup = parts.folder.empty() ? name : os.join(parts.folder, name);
    auto content = os.read_file(backup);
    if (!content || is_own_output(&managed, os.sha256_hex(*content))) continue;

    auto current = os.read_file(path);
    const bool already_there = current && *current == *content;
    // Keep whatever the user may have changed since this program's last write.
    if (current && !already_there && !is_last_output(&managed, os.sha256_hex(*current))) {
      if (!make_backup(os, path, FileAccess::private_to_user)) return outcome;
    }
    if (!already_there && !write_atomically(os, path, *content, FileAccess::private_to_user)) {
      return outcome;
    }
    outcome.restored = true;
    outcome.restored_from = backup;
    return outcome;
  }
  return outcome;
}

}  // namespace

std::string managed_state_path(Platform& os) {
  return os.join(os.local_app_data_dir(), "com.larkspan.desktop/managed-files.json");
}

Result<void> write_atomically(Platform& os, const std::string& path, std::string_view bytes,
                              FileAccess access) {
  const auto parts = os.split(path);
  const std::string temporary = parts.folder.empty()
                                    ? temporary_name(parts.name)
                                    : os.join(parts.folder, temporary_name(parts.name));
  if (auto written = os.write_new_file(temporary, bytes, access); !written) {
    return written.error();
  }
  if (auto replaced = os.replace_file(temporary, path); !replaced) {
    (void)os.remove_file(temporary);
    return replaced.error();
  }
  return ok();
}

Result<std::optional<std::string>> write_with_backup(Platform& os, const std::string& path,
                                                     std::string_view text, FileAccess access) {
  const auto parts = os.split(path);
  if (!parts.folder.empty()) {
    if (auto created = os.create_directories(parts.folder); !created) return created.error();
  }

  ManagedState state(os);
  ManagedFile& managed = state.entry(path);
  std::optional<std::string> backup;
  if (os.exists(path)) {
    auto current = os.read_file(path);
    if (!current || !is_last_output(&managed, os.sha256_hex(*current))) {
      backup = make_backup(os, path, access);
      managed.created_by_us = false;
    }
  } else {
    managed.created_by_us = true;
  }

  if (auto written = write_atomically(os, path, text, access); !written) return written.error();
  remember_output(managed, os.sha256_hex(text));
  state.save();
  return backup;
}

json restore(Platform& os, std::string_view target) {
  const std::string_view agent_id = target == "native" ? std::string_view("codex-cli") : target;
  const AgentPaths paths = resolve_agent_paths(os, agent_id);
  if (!paths.on_disk) return json{{"message", "no backup found"}, {"ok", false}};

  ManagedState state(os);
  RestoreOutcome outcome = restore_file(os, state, paths.config_path);

  const std::string_view id = catalog_id(agent_id);
  if (outcome.restored && (id == "codex-cli" || id == "codex-desktop")) {
    // The key file belongs to the same connection; give it back by the same rule.
    const std::string auth = os.join(os.home_dir(), ".codex/auth.json");
    (void)restore_file(os, state, auth);
  }
  state.save();

  if (!outcome.restored) return json{{"message", "no backup found"}, {"ok", false}};
  if (outcome.removed) return json{{"ok", true}, {"removed", true}, {"restoredFrom", nullptr}};
  return json{{"ok", true}, {"restoredFrom", outcome.restored_from}};
}

}  // namespace larkspan::agents
