#include "agents/connect/backup.h"

#include <algorithm>
#include <random>
#include <utility>

#include "agents/catalog/connection.h"
#include "agents/connect/files.h"
#include "agents/connect/record.h"
#include "agents/formats/document.h"

namespace larkspan::agents {
namespace {

using platform::FileAccess;
using platform::FileMode;
using platform::FileStatus;
using platform::Platform;

std::string new_salt() {
  std::random_device random;
  static constexpr char digits[] = "0123456789abcdef";
  std::string salt;
  for (int i = 0; i < 32; ++i) salt += digits[random() % 16];
  return salt;
}

template <class T>
void add_unique(std::vector<T>& values, const T& value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

// A file this program may replace: readable (so that it can be kept), and not write-protected.
Result<void> check_replaceable(Platform& os, const std::string& path) {
  auto real = os.resolve_links(path);
  if (!real) return unfollowable_link(path);
  auto status = os.file_status(*real);
  if (!status) return failed_on(path, status.error());
  if (!*status) return ok();
  if (auto readable = read_agent_file(os, *real); !readable) return readable.error();
  if (((*status)->mode & owner_write) == 0) return write_protected(path);
  return ok();
}

// One file of the connection as found before the write.
struct Found {
  const ConnectionFile* file = nullptr;
  FilePlace place;
  FileNow now;
};

// The record's entry for a file, found under any key it may have: its resolved path, the
// link it was read through (an agent may have replaced that link with a plain file: the link
// comes back, the plain file's content going to the link's target), or the path itself as an
// older version keyed it.
Result<std::string> entry_key(Platform& os, ManagedState& state, const std::string& path,
                              FilePlace& place) {
  if (state.find(place.real) != nullptr) return place.real;
  if (auto [key, managed] = state.find_link(place.link_location);
      managed != nullptr && !place.link_target && key != place.real) {
    auto moved = read_agent_file(os, place.real);
    if (moved) {
      auto status = os.file_status(place.real);
      std::optional<FileMode> mode;
      if (status && *status) mode = (*status)->mode & 0777;
      if (auto written = write_atomically(os, key, *moved, mode, FileAccess::private_to_user);
          !written) {
        return failed_on(key, written.error());
      }
    }
    if (auto linked = put_link(os, path, managed->link->target); !linked) {
      return failed_on(path, linked.error());
    }
    place.real = key;
    place.link_target = managed->link->target;
    return key;
  }
  state.rekey(path, place.real);
  return place.real;
}

struct Undo {
  std::string key;
  std::optional<ManagedFile> entry;  // none: there was no entry
  std::string real;
  std::optional<std::string> content;  // none: there was no file
  FileMode mode = 0;
  bool written = false;
};

// Takes back every write of a connection that failed part-way, newest first; the record is
// saved again when it was saved since.
std::string roll_back(Platform& os, ManagedState& state, std::vector<Undo>& undo, bool saved) {
  std::string problems;
  for (auto item = undo.rbegin(); item != undo.rend(); ++item) {
    if (item->entry) {
      state.entry(item->key) = *item->entry;
    } else {
      std::erase_if(state.files(), [&](const auto& entry) { return entry.first == item->key; });
    }
    if (!item->written) continue;
    Result<void> put = item->content ? write_atomically(os, item->real, *item->content, item->mode,
                                                        FileAccess::private_to_user)
                                     : os.remove_file(item->real);
    if (!put) problems += "; " + item->real + " could not be put back: " + put.error().message;
  }
  if (!saved) return problems;
  if (auto stored = state.save(); !stored) {
    problems += "; the record could not be saved: " + stored.error().message;
  }
  return problems;
}

}  // namespace

Result<FilePlace> place_of(Platform& os, const std::string& path) {
  auto real = os.resolve_links(path);
  if (!real) return unfollowable_link(path);
  FilePlace place{.real = *real, .link_target = os.link_target(path), .link_location = path};
  const auto parts = os.split(path);
  if (!parts.folder.empty()) {
    if (auto folder = os.resolve_links(parts.folder))
      place.link_location = os.join(*folder, parts.name);
  }
  return place;
}

bool holds_connection_to(std::string_view agent_id, const std::string& path, std::string_view text,
                         const std::string& root, const std::vector<std::string>& roots) {
  if (holds_larkspan_connection(agent_id, path, text, root)) return true;
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& other) {
    return holds_larkspan_connection(agent_id, path, text, other);
  });
}

Result<FileNow> file_now(Platform& os, const std::string& path, const FilePlace& place) {
  FileNow now;
  auto status = os.file_status(place.real);
  if (!status) return failed_on(path, status.error());
  now.status = *status;
  if (now.status) {
    auto bytes = read_agent_file(os, path);  // through any link, so that a refusal names the file
    if (!bytes) return bytes.error();
    now.hash = os.sha256_hex(*bytes);
    now.bytes = std::move(*bytes);
  }
  return now;
}

Result<std::vector<std::optional<std::string>>> write_connection(
    Platform& os, const std::vector<ConnectionFile>& files, const ConnectionTarget& connection) {
  auto state = ManagedState::open(os);
  if (!state) return state.error();

  // Every file of the connection, before the first is touched: an install must not stop
  // half-way on a file it may not replace.
  std::vector<std::string> paths = connection_files(os, connection.agent_id);
  for (const auto& file : files) add_unique(paths, file.path);
  for (const auto& path : paths) {
    if (auto checked = check_replaceable(os, path); !checked) return checked.error();
  }

  std::vector<Found> found;
  for (const auto& file : files) {
    auto place = place_of(os, file.path);
    if (!place) return place.error();
    Found item{.file = &file, .place = std::move(*place), .now = {}};
    auto key = entry_key(os, *state, file.path, item.place);
    if (!key) return key.error();
    auto now = file_now(os, file.path, item.place);
    if (!now) return now.error();
    item.now = std::move(*now);
    found.push_back(std::move(item));
  }

  // A connection is taken over as a whole: when one of its files is no longer under this
  // program's management (the user disconnected it by hand), every file's current content is
  // the user's again, so that a pair never comes back out of step.
  bool fresh = false;
  for (const Found& item : found) {
    if (!item.now.bytes) continue;
    const ManagedFile* managed = state->find(item.place.real);
    const bool managed_before =
        managed != nullptr && managed->original &&
        (is_own_output(managed, item.now.hash) || !managed->recognisable ||
         holds_connection_to(connection.agent_id, item.file->path, *item.now.bytes,
                             connection.service_root, managed->roots));
    fresh = fresh || !managed_before;
  }

  std::vector<Undo> undo;
  bool saved = false;
  std::vector<std::optional<std::string>> backups;
  for (Found& item : found) {
    const ConnectionFile& file = *item.file;
    const std::string& real = item.place.real;
    auto fail = [&](const Error& error) -> Error {
      return Error{failed_on(file.path, error).message + roll_back(os, *state, undo, saved)};
    };
    const ManagedFile* before = state->find(real);
    undo.push_back({real, before ? std::optional<ManagedFile>(*before) : std::nullopt, real,
                    item.now.bytes, item.now.status ? item.now.status->mode & 0777 : 0, false});
    ManagedFile& managed = state->entry(real);

    // A linked file is written beside its target, so the link stays.
    const std::string folder = os.split(real).folder;
    if (!folder.empty()) {
      auto created = file.access == FileAccess::private_to_user
                         ? os.create_private_directories(folder)
                         : os.create_directories(folder);
      if (!created) return fail(created.error());
    }
    std::optional<std::string> backup;
    std::optional<FileMode> mode;  // none: a new file
    bool taken_over = false;
    if (item.now.bytes) {
      if (!is_last_output(&managed, item.now.hash)) {
        auto made =
            make_backup(os, real, *item.now.bytes, kept_mode(item.now.status->mode, file.access));
        if (!made) return fail(made.error());
        backup = std::move(*made);
      }
      if ((fresh || !managed.original) && !is_own_output(&managed, item.now.hash)) {
        // The user's own file: the one a disconnect gives back.
        managed.original = Original{.existed = true,
                                    .backup = *backup,
                                    .size = item.now.bytes->size(),
                                    .sha256 = item.now.hash,
                                    .mode = item.now.status->mode & 0777};
        taken_over = true;
      }
      mode = kept_mode(item.now.status->mode, file.access);
    } else if (fresh || !managed.original) {
      managed.original = Original{};
      taken_over = true;
    }
    if (taken_over) {
      managed.original_unknown = false;
      managed.snapshot.reset();
      managed.ours.clear();
      managed.roots.clear();
    }
    if (!managed.snapshot || !file.keeps_user_values) {
      managed.salt = new_salt();
      auto written = parse_document(format_of(file.path), file.text);
      managed.snapshot.reset();
      if (written) {
        managed.snapshot = snapshot_of(
            *written, managed.salt, [&](std::string_view bytes) { return os.sha256_hex(bytes); });
      }
    }
    for (const KeyPath& key : file.ours) add_unique(managed.ours, key);
    if (!connection.service_root.empty()) add_unique(managed.roots, connection.service_root);
    managed.group = std::string(connection_group(connection.agent_id));
    if (item.place.link_target) {
      managed.link = Link{item.place.link_location, *item.place.link_target};
    } else if (item.place.link_location == real) {
      managed.link.reset();
    }
    managed.recognisable = holds_larkspan_connection(connection.agent_id, file.path, file.text,
                                                     connection.service_root);
    remember_output(managed, os.sha256_hex(file.text));
    remember_key(os, managed, connection.agent_id, file.path, file.text);

    // Recorded first: a crash before the rename leaves a record that restore handles, while
    // output without a record could be taken for the user's own file.
    if (auto stored = state->save(); !stored) return fail(stored.error());
    saved = true;
    if (auto written = write_atomically(os, real, file.text, mode, file.access); !written) {
      return fail(written.error());
    }
    undo.back().written = true;
    backups.push_back(std::move(backup));
  }
  return backups;
}

Result<std::optional<std::string>> write_with_backup(Platform& os, const std::string& path,
                                                     std::string_view text, FileAccess access,
                                                     const ConnectionTarget& connection) {
  auto written = write_connection(
      os, {ConnectionFile{.path = path, .text = std::string(text), .access = access, .ours = {}}},
      connection);
  if (!written) return written.error();
  return std::move(written->front());
}

}  // namespace larkspan::agents
