/*
 * Keeps the record of managed files as JSON and holds it in memory as a list of key and
 * ManagedFile pairs, for as long as an exclusive lock file beside it is held. open makes the
 * private folder, takes the lock and then loads. entry, find, find_link and rekey change that list
 * in place, and save writes the whole list back atomically under the current version number.
 * Loading checks the record's version and stops at the last field that version had. The free
 * functions let go of an entry, look for the user's kept bytes by size and hash, and keep a
 * bounded history of output hashes.
 */
#include "agents/connect/record.h"

#include <algorithm>

#include "agents/catalog/connection.h"
#include "agents/connect/files.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;
using platform::FileMode;

// A file that did not exist is written as existed false alone, since its other fields mean
// nothing.
json original_json(const Original& original) {
  if (!original.existed) return json{{"existed", false}};
  return json{{"backup", original.backup},
              {"existed", true},
              {"mode", original.mode},
              {"sha256", original.sha256},
              {"size", original.size}};
}

// Any malformed field makes the whole original none, so a damaged entry never reads as one with
// size 0 or an empty hash. The mode is masked to 0777, so file type and setuid bits from a
// hand-edited record are dropped.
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

// Items that are not strings are skipped, so ["a", 3, "b"] gives a and b. A missing key or one
// that is not an array gives an empty list.
std::vector<std::string> strings_at(const json& entry, const char* key) {
  std::vector<std::string> values;
  if (auto found = entry.find(key); found != entry.end() && found->is_array()) {
    for (const auto& item : *found) {
      if (item.is_string()) values.push_back(item.get<std::string>());
    }
  }
  return values;
}

std::string string_at(const json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Unlike strings_at, a key path with any part that is not a string is dropped whole, because
// path.size() then falls short of item.size(). So ["a", 1] is skipped while ["a", "b"] is kept,
// and empty paths are skipped too.
std::vector<KeyPath> paths_at(const json& entry, const char* name) {
  std::vector<KeyPath> paths;
  if (auto found = entry.find(name); found != entry.end() && found->is_array()) {
    for (const auto& item : *found) {
      if (item.is_array() && !item.empty()) {
        KeyPath path;
        for (const auto& key : item) {
          if (key.is_string()) path.push_back(key.get<std::string>());
        }
        if (path.size() == item.size()) paths.push_back(std::move(path));
      }
    }
  }
  return paths;
}

// Each version adds fields, and reading returns at that version's end. A version 2 entry therefore
// never yields group, link or snapshot, even when they are present.
ManagedFile managed_from(const json& entry, int version) {
  ManagedFile managed;
  managed.written = strings_at(entry, "written");
  if (version < 2) {
    // The first record knew only whether this program had created the file.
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
  if (version < 3) return managed;
  managed.group = string_at(entry, "group");
  if (auto link = entry.find("link"); link != entry.end() && link->is_object()) {
    Link found{string_at(*link, "location"), string_at(*link, "target")};
    if (!found.location.empty() && !found.target.empty()) managed.link = std::move(found);
  }
  if (auto snapshot = entry.find("snapshot"); snapshot != entry.end()) {
    managed.output.snapshot = snapshot_from_json(*snapshot);
    // A snapshot that is not an object is dropped, so the entry is treated like one that has no
    // snapshot.
    if (managed.output.snapshot && !managed.output.snapshot->is_object) {
      managed.output.snapshot.reset();
    }
  }
  managed.output.salt = string_at(entry, "salt");
  managed.ours = paths_at(entry, "ours");
  managed.roots = strings_at(entry, "roots");
  if (version < 4) return managed;
  if (auto lines = entry.find("lines"); lines != entry.end() && lines->is_array()) {
    managed.output.lines = strings_at(entry, "lines");
    // A lines array with any item that is not a string is dropped whole rather than kept in part.
    if (managed.output.lines->size() != lines->size()) managed.output.lines.reset();
  }
  if (auto first = entry.find("first"); first != entry.end()) managed.first = original_from(*first);
  if (auto mode = entry.find("outputMode"); mode != entry.end() && mode->is_number_unsigned()) {
    managed.output_mode = mode->get<FileMode>() & 0777;
  }
  managed.overridden = paths_at(entry, "overridden");
  managed.set_aside = strings_at(entry, "setAside");
  managed.not_folded = entry.value("notFolded", false);
  if (auto folded = entry.find("folded"); folded != entry.end() && folded->is_number_unsigned()) {
    managed.folded = folded->get<std::size_t>();
  }
  return managed;
}

// Fields at their defaults are left out and read back as those defaults. The salt is written only
// beside a snapshot or lines, which are the values it belongs to.
json managed_json(const ManagedFile& managed) {
  json entry{{"recognisable", managed.recognisable}, {"written", managed.written}};
  if (!managed.group.empty()) entry["group"] = managed.group;
  if (managed.original) entry["original"] = original_json(*managed.original);
  if (managed.original_unknown) entry["originalUnknown"] = true;
  if (managed.link) {
    entry["link"] = {{"location", managed.link->location}, {"target", managed.link->target}};
  }
  if (managed.output.snapshot) entry["snapshot"] = snapshot_json(*managed.output.snapshot);
  if (managed.output.lines) entry["lines"] = *managed.output.lines;
  if (managed.output.snapshot || managed.output.lines) entry["salt"] = managed.output.salt;
  if (managed.output_mode != 0) entry["outputMode"] = managed.output_mode;
  if (managed.first) entry["first"] = original_json(*managed.first);
  if (!managed.ours.empty()) entry["ours"] = managed.ours;
  if (!managed.roots.empty()) entry["roots"] = managed.roots;
  if (!managed.overridden.empty()) entry["overridden"] = managed.overridden;
  if (!managed.set_aside.empty()) entry["setAside"] = managed.set_aside;
  if (managed.not_folded) entry["notFolded"] = true;
  if (managed.folded > 0) entry["folded"] = managed.folded;
  return entry;
}

}  // namespace

std::string managed_state_path(platform::Platform& os) {
  return os.join(os.local_app_data_dir(), "com.larkspan.desktop/managed-files.json");
}

// The folder has to exist before the lock file can be made in it. The lock is taken before loading
// and is held by lock_ for the state's lifetime, so nothing else can change the record between
// this load and a save.
Result<ManagedState> ManagedState::open(platform::Platform& os) {
  const std::string path = managed_state_path(os);
  const std::string folder = os.split(path).folder;
  if (auto created = os.create_private_directories(folder); !created) return created.error();
  auto lock = os.lock_file(os.join(folder, "managed-files.lock"));
  if (!lock) return lock.error();
  ManagedState state(os, path, std::move(*lock));
  if (auto loaded = state.load(); !loaded) return loaded.error();
  return state;
}

// The levels of the record above a snapshot: the record, its files, a file's entry.
constexpr std::size_t record_levels = 4;

Result<void> ManagedState::load() {
  auto status = os_->file_status(path_);
  if (!status) return status.error();
  // A missing record is not an error: it gives an empty list.
  if (!*status) return ok();
  // An unreadable record must not be replaced by an empty one.
  auto text = read_agent_file(*os_, path_);
  if (!text) return text.error();
  // Behind a depth guard, as a snapshot is read back recursively: room for a snapshot of the
  // deepest settings file the writers take, below the record's own levels.
  auto read = parse_settings_json(*text, max_settings_depth + record_levels);
  // Text that does not parse, or that has no files object, gives an empty list, and the next save
  // writes over it.
  if (!read || !read->contains("files") || !(*read)["files"].is_object()) return ok();
  const json& parsed = *read;
  auto version = parsed.find("version");
  const int number =
      version != parsed.end() && version->is_number_integer() ? version->get<int>() : 1;
  for (const auto& [file, entry] : parsed["files"].items()) {
    // Entries that are not objects are left out.
    if (entry.is_object()) files_.emplace_back(file, managed_from(entry, number));
  }
  return ok();
}

// The reference points into files_, so a later insertion may move the entries and leave it, or a
// pointer from find, dangling.
ManagedFile& ManagedState::entry(const std::string& key) {
  if (ManagedFile* found = find(key)) return *found;
  return files_.emplace_back(key, ManagedFile{}).second;
}

// This is a linear search that returns the first entry with an equal key.
ManagedFile* ManagedState::find(const std::string& key) {
  auto found = std::find_if(files_.begin(), files_.end(),
                            [&](const auto& item) { return item.first == key; });
  return found == files_.end() ? nullptr : &found->second;
}

std::pair<std::string, ManagedFile*> ManagedState::find_link(const std::string& location) {
  for (auto& [key, managed] : files_) {
    if (managed.link && managed.link->location == location) return {key, &managed};
  }
  // An empty key with a null pointer means no link lies at that location.
  return {"", nullptr};
}

void ManagedState::rekey(const std::string& from, const std::string& to) {
  // An existing entry under `to` is never overwritten, so two entries never share a key. A missing
  // `from` leaves the list unchanged.
  if (from == to || find(to) != nullptr) return;
  for (auto& item : files_) {
    if (item.first == from) item.first = to;
  }
}

Result<void> ManagedState::save() {
  json files = json::object();
  // Should two entries share a key, the later one replaces the earlier in the object.
  for (const auto& [file, managed] : files_) files[file] = managed_json(managed);
  json document = {{"files", std::move(files)}, {"version", managed_record_version}};
  // Invalid UTF-8 is replaced rather than making dump throw. With no mode given, a new file gets
  // the access private_to_user gives.
  return write_atomically(*os_, path_, document.dump(2, ' ', false, json::error_handler_t::replace),
                          std::nullopt, FileAccess::private_to_user);
}

// The entry keeps group, recognisable, the written history and link. Everything else that belongs
// to taking the file over is reset.
void let_go(ManagedFile& managed) {
  managed.original.reset();
  managed.original_unknown = false;
  managed.first.reset();
  managed.output = Written{};
  managed.output_mode = 0;
  managed.ours.clear();
  managed.roots.clear();
  managed.overridden.clear();
  managed.set_aside.clear();
  managed.folded = 0;
  managed.not_folded = false;
}

std::optional<OriginalBytes> original_bytes(platform::Platform& os, const Original& original,
                                            const std::string& real) {
  // The candidates are the named backup first, but only when it sits in the file's folder under a
  // name that starts with the file's name plus ".bak.", and then every other backup of the file,
  // newest first.
  std::vector<std::string> paths;
  // A record that points anywhere but beside the file is not followed.
  const auto backup = os.split(original.backup);
  const auto file = os.split(real);
  if (backup.folder == file.folder && backup.name.starts_with(file.name + ".bak.")) {
    paths.push_back(original.backup);
  }
  for (auto& [path, name] : backups_of(os, real)) {
    if (path != original.backup) paths.push_back(std::move(path));
  }
  for (const auto& path : paths) {
    auto status = os.file_status(path);
    // The size is checked before reading, so files that cannot match are never read or hashed. The
    // first file whose SHA-256 also matches is returned, with the mode taken from the record
    // rather than from the file.
    if (!status || !*status || !(*status)->regular || (*status)->size != original.size) continue;
    auto bytes = read_agent_file(os, path);
    if (bytes && os.sha256_hex(*bytes) == original.sha256) {
      return OriginalBytes{.path = path, .bytes = std::move(*bytes), .mode = original.mode};
    }
  }
  return std::nullopt;
}

void remember_output(ManagedFile& managed, std::string hash) {
  // A repeated hash moves to the end, so the list stays free of duplicates and ordered by last
  // write: [a, b, c] plus a gives [b, c, a]. Past 64 entries the oldest one is dropped.
  std::erase(managed.written, hash);
  managed.written.push_back(std::move(hash));
  if (managed.written.size() > written_history_limit)
    managed.written.erase(managed.written.begin());
}

bool is_own_output(const ManagedFile* managed, const std::string& hash) {
  // A null entry means no record exists, so no hash counts as this program's output.
  return managed != nullptr && std::find(managed->written.begin(), managed->written.end(), hash) !=
                                   managed->written.end();
}

bool is_last_output(const ManagedFile* managed, const std::string& hash) {
  // Only the newest hash counts, so a file holding an older output of this program is not taken as
  // the last one.
  return managed != nullptr && !managed->written.empty() && managed->written.back() == hash;
}

}  // namespace larkspan::agents
