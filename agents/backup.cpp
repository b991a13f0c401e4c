#include "agents/backup.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "agents/connection.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;
using platform::FileMode;
using platform::Platform;

// How many hashes of earlier output are remembered per file.
constexpr std::size_t history_limit = 64;
// Same-second backups probe at most this many names.
constexpr int backup_name_attempts = 1000;
constexpr FileMode owner_read_write = 0600;
constexpr FileMode owner_write = 0200;

// The user's own version of a file, from before this program took the file over.
struct Original {
  bool existed = false;
  std::string backup;  // where its bytes are kept, when it existed
  std::uint64_t size = 0;
  std::string sha256;
  FileMode mode = 0;
};

struct ManagedFile {
  // Set while the file is under this program's management.
  std::optional<Original> original;
  // Kept by an older version, which did not record the user's own version: restore searches.
  bool original_unknown = false;
  // This program's output in this file can be told by its content.
  bool recognisable = false;
  std::vector<std::string> written;  // hashes of this program's output, oldest first
};

json original_json(const Original& original) {
  if (!original.existed) return json{{"existed", false}};
  return json{{"backup", original.backup},
              {"existed", true},
              {"mode", original.mode},
              {"sha256", original.sha256},
              {"size", original.size}};
}

std::optional<Original> original_from(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto existed = entry.find("existed");
  if (existed == entry.end() || !existed->is_boolean()) return std::nullopt;
  if (!existed->get<bool>()) return Original{};
  auto backup = entry.find("backup");
  auto size = entry.find("size");
  auto sha256 = entry.find("sha256");
  auto mode = entry.find("mode");
  if (backup == entry.end() || !backup->is_string() || size == entry.end() ||
      !size->is_number_unsigned() || sha256 == entry.end() || !sha256->is_string() ||
      mode == entry.end() || !mode->is_number_unsigned()) {
    return std::nullopt;
  }
  return Original{.existed = true,
                  .backup = backup->get<std::string>(),
                  .size = size->get<std::uint64_t>(),
                  .sha256 = sha256->get<std::string>(),
                  .mode = mode->get<FileMode>() & 0777};
}

ManagedFile managed_from(const json& entry, bool older_version) {
  ManagedFile managed;
  if (auto found = entry.find("written"); found != entry.end() && found->is_array()) {
    for (const auto& hash : *found) {
      if (hash.is_string()) managed.written.push_back(hash.get<std::string>());
    }
  }
  if (older_version) {
    // The older record knew only whether this program had created the file.
    if (entry.value("createdByUs", false)) {
      managed.original = Original{};
    } else {
      managed.original_unknown = true;
    }
    return managed;
  }
  if (auto found = entry.find("original"); found != entry.end()) {
    managed.original = original_from(*found);
  }
  managed.original_unknown = entry.value("originalUnknown", false);
  managed.recognisable = entry.value("recognisable", false);
  return managed;
}

// The record, read and written only while its lock is held: two windows, or the command line
// beside the window, must not lose each other's entries.
class ManagedState {
 public:
  static Result<ManagedState> open(Platform& os) {
    const std::string path = managed_state_path(os);
    const std::string folder = os.split(path).folder;
    if (auto created = os.create_private_directories(folder); !created) return created.error();
    auto lock = os.lock_file(os.join(folder, "managed-files.lock"));
    if (!lock) return lock.error();
    ManagedState state(os, path, std::move(*lock));
    if (auto loaded = state.load(); !loaded) return loaded.error();
    return state;
  }

  ManagedFile& entry(const std::string& file) {
    if (ManagedFile* found = find(file)) return *found;
    return files_.emplace_back(file, ManagedFile{}).second;
  }

  ManagedFile* find(const std::string& file) {
    auto found = std::find_if(files_.begin(), files_.end(),
                              [&](const auto& item) { return item.first == file; });
    return found == files_.end() ? nullptr : &found->second;
  }

  Result<void> save();

 private:
  ManagedState(Platform& os, std::string path, std::unique_ptr<platform::FileLock> lock)
      : os_(&os), path_(std::move(path)), lock_(std::move(lock)) {}

  Result<void> load() {
    auto status = os_->file_status(path_);
    if (!status) return status.error();
    if (!*status) return ok();
    // An unreadable record must not be replaced by an empty one.
    auto text = read_agent_file(*os_, path_);
    if (!text) return text.error();
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_object()) {
      return ok();
    }
    const bool older_version = parsed.value("version", 1) < 2;
    for (const auto& [file, entry] : parsed["files"].items()) {
      if (entry.is_object()) files_.emplace_back(file, managed_from(entry, older_version));
    }
    return ok();
  }

  Platform* os_;
  std::string path_;
  std::unique_ptr<platform::FileLock> lock_;
  std::vector<std::pair<std::string, ManagedFile>> files_;
};

std::string sibling(Platform& os, const std::string& path, std::string_view name) {
  const std::string folder = os.split(path).folder;
  return folder.empty() ? std::string(name) : os.join(folder, name);
}

std::string temporary_name(std::string_view name) {
  // Fresh randomness for every name: forked processes must not share a sequence.
  std::random_device random;
  return "." + std::string(name) + ".tmp-" + std::to_string(random()) + std::to_string(random());
}

// Creates `path` holding `bytes`. A file whose mode is given starts private and gets the mode
// once it is whole, so it is never more open than wanted. Nothing is left behind on failure.
Result<void> write_new(Platform& os, const std::string& path, std::string_view bytes,
                       std::optional<FileMode> mode, FileAccess access) {
  auto written = os.write_new_file(path, bytes, mode ? FileAccess::private_to_user : access);
  if (written && mode && *mode != owner_read_write) written = os.set_file_mode(path, *mode);
  if (!written) {
    (void)os.remove_file(path);
    return written.error();
  }
  return ok();
}

// Puts `bytes` in place of `path` through a temporary file beside it and a rename. Without a
// mode, a new file takes the one `access` gives.
Result<void> write_atomically(Platform& os, const std::string& path, std::string_view bytes,
                              std::optional<FileMode> mode, FileAccess access) {
  const std::string temporary = sibling(os, path, temporary_name(os.split(path).name));
  if (auto written = write_new(os, temporary, bytes, mode, access); !written) return written;
  if (auto replaced = os.replace_file(temporary, path); !replaced) {
    (void)os.remove_file(temporary);
    return replaced;
  }
  return ok();
}

Result<void> ManagedState::save() {
  json files = json::object();
  for (const auto& [file, managed] : files_) {
    json entry{{"recognisable", managed.recognisable}, {"written", managed.written}};
    if (managed.original) entry["original"] = original_json(*managed.original);
    if (managed.original_unknown) entry["originalUnknown"] = true;
    files[file] = std::move(entry);
  }
  json document = {{"files", std::move(files)}, {"version", 2}};
  return write_atomically(*os_, path_, document.dump(2, ' ', false, json::error_handler_t::replace),
                          std::nullopt, FileAccess::private_to_user);
}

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

// The mode a copy of a file keeps: the file's own, never more than 0600 for a key-carrying
// one, and always readable and writable by the user.
FileMode kept_mode(FileMode mode, FileAccess access) {
  const FileMode kept = (mode & 0777) | owner_read_write;
  return access == FileAccess::private_to_user ? kept & owner_read_write : kept;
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

// Keeps `content`, the bytes of `path`, as NAME.bak.SECONDS beside it, or under the next free
// name of that family. The backup is written under a temporary name and gets its final name
// only when it is whole, so no partial or empty backup ever carries one.
Result<std::string> make_backup(Platform& os, const std::string& path, std::string_view content,
                                FileMode mode) {
  const std::string name = os.split(path).name;
  const std::string temporary = sibling(os, path, temporary_name(name));
  if (auto written = write_new(os, temporary, content, mode, FileAccess::private_to_user);
      !written) {
    return written.error();
  }
  const std::string base = name + ".bak." + std::to_string(os.unix_time());
  std::string counter;
  for (int attempt = 0; attempt < backup_name_attempts; ++attempt) {
    const std::string backup = sibling(os, path, counter.empty() ? base : base + "-" + counter);
    auto moved = os.move_to_new_name(temporary, backup);
    if (!moved) {
      (void)os.remove_file(temporary);
      return moved.error();
    }
    if (*moved) return backup;
    advance_counter(counter);
  }
  (void)os.remove_file(temporary);
  return Error{"no free backup name beside " + path};
}

Error unfollowable_link(const std::string& path) {
  return Error{"the link " + path + " cannot be followed (a loop, or unreadable)"};
}

Error write_protected(const std::string& path) {
  return Error{"the file " + path + " is read-only; it was left as it is"};
}

// Whether the file at `path`, now holding `current`, is still under this program's management:
// a file it recorded that still holds its output, perhaps with an agent's edits.
bool under_management(const ManagedFile& managed, const std::string& current,
                      const std::string& hash, const ConnectionTarget& connection,
                      const std::string& path) {
  if (!managed.original) return false;
  if (is_own_output(&managed, hash)) return true;
  if (managed.recognisable) {
    // Without our connection the file is the user's again (they disconnected it by hand).
    return holds_larkspan_connection(connection.agent_id, path, current, connection.service_root);
  }
  // Nothing in this file tells whose it is: the record decides.
  return true;
}

// A file this program may replace: readable (so that it can be kept), and not write-protected.
Result<void> check_replaceable(Platform& os, const std::string& path) {
  auto real = os.resolve_links(path);
  if (!real) return unfollowable_link(path);
  auto status = os.file_status(*real);
  if (!status) return status.error();
  if (!*status) return ok();
  if (auto readable = read_agent_file(os, *real); !readable) return readable.error();
  if (((*status)->mode & owner_write) == 0) return write_protected(path);
  return ok();
}

struct FileOutcome {
  enum class Kind { nothing, restored, removed };
  Kind kind = Kind::nothing;
  std::string restored_from;
};

struct Candidate {
  std::string path;
  std::string bytes;
  FileMode mode = 0;
};

bool holds_connection(const ConnectionTarget& connection, const std::string& path,
                      std::string_view text) {
  return holds_larkspan_connection(connection.agent_id, path, text, connection.service_root);
}

// The recorded backup's bytes when it is the one recorded, whole, and not this program's.
std::optional<std::string> recorded_backup(Platform& os, const Original& original,
                                           const std::string& real,
                                           const ConnectionTarget& connection,
                                           const std::string& path) {
  // A record that points anywhere but beside the file is not followed.
  const auto backup = os.split(original.backup);
  const auto file = os.split(real);
  if (backup.folder != file.folder || !backup.name.starts_with(file.name + ".bak.")) {
    return std::nullopt;
  }
  auto bytes = read_agent_file(os, original.backup);
  if (!bytes || bytes->size() != original.size || os.sha256_hex(*bytes) != original.sha256 ||
      holds_connection(connection, path, *bytes)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Without a usable record: the newest whole backup that is neither this program's output nor
// holds its connection.
std::optional<Candidate> newest_own_backup(Platform& os, const ManagedFile* managed,
                                           const ConnectionTarget& connection,
                                           const std::string& path, const std::string& real) {
  const auto parts = os.split(real);
  const std::string prefix = parts.name + ".bak.";
  auto names = os.list_directory(parts.folder.empty() ? "." : parts.folder);
  if (!names) return std::nullopt;
  std::vector<std::string> backups;
  for (auto& name : *names) {
    if (name.starts_with(prefix)) backups.push_back(std::move(name));
  }
  // Newest first: the greatest name in byte order.
  std::sort(backups.begin(), backups.end(), std::greater<>());
  for (const auto& name : backups) {
    const std::string path_of_backup = sibling(os, real, name);
    auto status = os.file_status(path_of_backup);
    // An empty backup is what a failed copy of an older version left.
    if (!status || !*status || !(*status)->regular || (*status)->size == 0) continue;
    auto bytes = read_agent_file(os, path_of_backup);
    if (!bytes || bytes->empty() || is_own_output(managed, os.sha256_hex(*bytes)) ||
        holds_connection(connection, path, *bytes)) {
      continue;
    }
    return Candidate{
        .path = path_of_backup, .bytes = std::move(*bytes), .mode = (*status)->mode & 0777};
  }
  return std::nullopt;
}

// Keeps the current file when it is not exactly this program's last output, so that nothing
// written since (by the user or the agent) is lost.
Result<void> keep_current(Platform& os, const ManagedFile* managed, const std::string& real,
                          const std::string& current) {
  if (is_last_output(managed, os.sha256_hex(current))) return ok();
  auto kept = make_backup(os, real, current, owner_read_write);
  if (!kept) return kept.error();
  return ok();
}

Result<void> put_back(Platform& os, const ManagedFile* managed, const std::string& real,
                      const std::optional<std::string>& current, std::string_view bytes,
                      FileMode mode) {
  if (current && *current == bytes) return os.set_file_mode(real, mode);
  if (current) {
    if (auto kept = keep_current(os, managed, real, *current); !kept) return kept;
  }
  return write_atomically(os, real, bytes, mode, FileAccess::private_to_user);
}

Result<FileOutcome> restore_file(Platform& os, ManagedState& state,
                                 const ConnectionTarget& connection, const std::string& path) {
  auto real = os.resolve_links(path);
  if (!real) return unfollowable_link(path);
  auto status = os.file_status(*real);
  if (!status) return status.error();
  std::optional<std::string> current;
  if (*status) {
    auto text = read_agent_file(os, path);  // through any link, so that a refusal names the file
    if (!text) return text.error();
    current = std::move(*text);
  }

  ManagedFile* managed = state.find(path);
  if (managed != nullptr && managed->original) {
    const Original original = *managed->original;
    if (!original.existed) {
      // There was no file: this program's one goes (a link to it stays).
      if (current) {
        if (auto kept = keep_current(os, managed, *real, *current); !kept) return kept.error();
        if (auto removed = os.remove_file(*real); !removed) return removed.error();
      }
      managed->original.reset();
      return FileOutcome{.kind = FileOutcome::Kind::removed, .restored_from = {}};
    }
    if (auto bytes = recorded_backup(os, original, *real, connection, path)) {
      if (auto put = put_back(os, managed, *real, current, *bytes, original.mode); !put) {
        return put.error();
      }
      managed->original.reset();
      return FileOutcome{.kind = FileOutcome::Kind::restored, .restored_from = original.backup};
    }
    // The recorded backup is gone or damaged: search like an older version's record.
  } else if (managed != nullptr && !managed->original_unknown) {
    // Not under management: the user's own file is in place.
    return FileOutcome{};
  }

  auto found = newest_own_backup(os, managed, connection, path, *real);
  if (!found) return FileOutcome{};
  if (auto put = put_back(os, managed, *real, current, found->bytes, found->mode); !put) {
    return put.error();
  }
  if (managed != nullptr) {
    managed->original.reset();
    managed->original_unknown = false;
  }
  return FileOutcome{.kind = FileOutcome::Kind::restored, .restored_from = found->path};
}

json no_backup_found() { return json{{"message", "no backup found"}, {"ok", false}}; }

}  // namespace

std::string managed_state_path(Platform& os) {
  return os.join(os.local_app_data_dir(), "com.larkspan.desktop/managed-files.json");
}

Result<std::optional<std::string>> write_with_backup(Platform& os, const std::string& path,
                                                     std::string_view text, FileAccess access,
                                                     const ConnectionTarget& connection) {
  auto state = ManagedState::open(os);
  if (!state) return state.error();

  // Every file of the connection, before the first is touched: an install must not stop
  // half-way on a file it may not replace.
  std::vector<std::string> files = connection_files(os, connection.agent_id);
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  for (const auto& file : files) {
    if (auto checked = check_replaceable(os, file); !checked) return checked.error();
  }

  // A linked file is written beside its target, so the link stays.
  auto real = os.resolve_links(path);
  if (!real) return unfollowable_link(path);
  const std::string folder = os.split(*real).folder;
  if (!folder.empty()) {
    auto created = access == FileAccess::private_to_user ? os.create_private_directories(folder)
                                                         : os.create_directories(folder);
    if (!created) return created.error();
  }
  auto status = os.file_status(*real);
  if (!status) return status.error();

  ManagedFile& managed = state->entry(path);
  std::optional<std::string> backup;
  std::optional<FileMode> mode;  // none: a new file
  if (*status) {
    auto current = read_agent_file(os, *real);
    if (!current) return current.error();
    if (((*status)->mode & owner_write) == 0) return write_protected(path);
    const std::string hash = os.sha256_hex(*current);
    const bool managed_before = under_management(managed, *current, hash, connection, path);
    if (!is_last_output(&managed, hash)) {
      auto made = make_backup(os, *real, *current, kept_mode((*status)->mode, access));
      if (!made) return made.error();
      backup = std::move(*made);
    }
    if (!managed_before && !is_own_output(&managed, hash)) {
      // The user's own file: the one a disconnect gives back.
      managed.original = Original{.existed = true,
                                  .backup = *backup,
                                  .size = current->size(),
                                  .sha256 = hash,
                                  .mode = (*status)->mode & 0777};
      managed.original_unknown = false;
    }
    mode = kept_mode((*status)->mode, access);
  } else if (!managed.original) {
    managed.original = Original{};
    managed.original_unknown = false;
  }
  managed.recognisable = holds_connection(connection, path, text);
  remember_output(managed, os.sha256_hex(text));

  // Recorded first: a crash before the rename leaves a record that restore handles, while
  // output without a record could be taken for the user's own file.
  if (auto saved = state->save(); !saved) return saved.error();
  if (auto written = write_atomically(os, *real, text, mode, access); !written) {
    return written.error();
  }
  return backup;
}

Result<void> undo_write(Platform& os, const std::string& path,
                        const std::optional<std::string>& previous, FileAccess access) {
  auto state = ManagedState::open(os);
  if (!state) return state.error();
  auto real = os.resolve_links(path);
  if (!real) return unfollowable_link(path);
  auto status = os.file_status(*real);
  if (!status) return status.error();
  if (!previous) {
    if (*status) {
      if (auto removed = os.remove_file(*real); !removed) return removed;
    }
  } else {
    std::optional<FileMode> mode;
    if (*status) mode = (*status)->mode & 0777;
    if (auto written = write_atomically(os, *real, *previous, mode, access); !written) {
      return written;
    }
  }
  // The user's own version is in place again: nothing is under management.
  if (ManagedFile* managed = state->find(path); managed != nullptr && managed->original) {
    const Original& original = *managed->original;
    const bool took_it_over = previous ? original.existed && original.size == previous->size() &&
                                             original.sha256 == os.sha256_hex(*previous)
                                       : !original.existed;
    if (took_it_over) managed->original.reset();
  }
  return state->save();
}

Result<json> restore(Platform& os, std::string_view target, std::string_view service_root) {
  const std::string_view agent_id = target == "native" ? std::string_view("codex-cli") : target;
  // Only a catalog agent's own files are ever restored.
  const std::vector<std::string> files = connection_files(os, agent_id);
  if (files.empty()) return no_backup_found();

  auto state = ManagedState::open(os);
  if (!state) return state.error();
  const ConnectionTarget connection{std::string(agent_id), std::string(service_root)};
  std::vector<FileOutcome> outcomes;
  for (const auto& file : files) {
    auto outcome = restore_file(os, *state, connection, file);
    if (!outcome) {
      // What was given back so far stays given back.
      (void)state->save();
      return outcome.error();
    }
    outcomes.push_back(std::move(*outcome));
  }
  if (auto saved = state->save(); !saved) return saved.error();

  auto given_back = std::find_if(outcomes.begin(), outcomes.end(), [](const FileOutcome& outcome) {
    return outcome.kind != FileOutcome::Kind::nothing;
  });
  if (given_back == outcomes.end()) return no_backup_found();
  // The main file speaks for the connection.
  const FileOutcome& reported =
      outcomes.front().kind != FileOutcome::Kind::nothing ? outcomes.front() : *given_back;
  if (reported.kind == FileOutcome::Kind::removed) {
    return json{{"ok", true}, {"removed", true}, {"restoredFrom", nullptr}};
  }
  return json{{"ok", true}, {"restoredFrom", reported.restored_from}};
}

}  // namespace larkspan::agents
