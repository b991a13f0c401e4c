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
  bool holds_ours = false;  // it still holds the connection or a value this program wrote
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

// The user's version's text, empty when there was no file or it is lost.
std::string users_text(Platform& os, const ManagedFile& managed, const std::string& real) {
  if (!managed.original || !managed.original->existed) return {};
  auto found = original_bytes(os, *managed.original, real);
  return found ? std::move(found->bytes) : std::string();
}

// A reconnect: the changes from this program's last output to the file now are made in the
// user's version, which is kept anew, so that a later disconnect still gives them back. What
// cannot be folded in stays in `kept`, the copy of the file made before this write, which the
// record names.
Result<void> fold_changes(Platform& os, ManagedFile& managed, std::string_view agent,
                          const ConnectionFile& file, const std::string& real, const FileNow& now,
                          const std::optional<std::string>& kept, const Hasher& hash) {
  const std::string& path = file.path;
  auto set_aside = [&] {
    if (kept) add_unique(managed.set_aside, *kept);
  };
  // An older version's record knows nothing to fold by.
  if (!managed.output.snapshot) {
    set_aside();
    managed.not_folded = true;
    return ok();
  }
  std::optional<OriginalBytes> own;
  if (managed.original->existed) {
    own = original_bytes(os, *managed.original, real);
    if (!own) {
      // The user's version is lost; the disconnect says so.
      set_aside();
      managed.not_folded = true;
      return ok();
    }
  }
  const std::vector<KeyPath> ours =
      managed.ours.empty() ? larkspan_keys(agent, path) : managed.ours;
  const Merge merge =
      merge_documents(format_of(path), own ? std::string_view(own->bytes) : std::string_view(),
                      managed.output, hash, *now.bytes, ours);
  for (const KeyPath& key : merge.overridden) add_unique(managed.overridden, key);
  if (merge.kind != Merge::Kind::merged) {
    set_aside();
    managed.not_folded = true;
    return ok();
  }
  if (!merge.overridden.empty()) set_aside();
  const FileMode mode =
      users_mode(own ? own->mode : owner_read_write, now.status->mode, managed.output_mode);
  if (merge.kept == 0) {
    if (own) managed.original->mode = mode;
    return ok();
  }
  managed.folded += merge.kept;
  auto made = make_backup(os, real, merge.text, kept_mode(mode, file.access), BackupKind::users);
  if (!made) return made.error();
  managed.original = Original{.existed = true,
                              .backup = std::move(*made),
                              .size = merge.text.size(),
                              .sha256 = os.sha256_hex(merge.text),
                              .mode = mode};
  return ok();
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

// Without a record of the user's version: the newest of this program's backups of it that is
// neither this program's output nor holds its connection. Where no such backup is marked as
// this program's, an older version's unmarked one (NAME.bak.SECONDS) is taken, when exactly
// one version of the file is found among them; several are refused, named, as nothing tells
// which is the user's. A user's own copy under another name (NAME.bak.old) is never taken.
Result<std::optional<OriginalBytes>> users_backup(Platform& os, const ManagedFile* managed,
                                                  std::string_view agent, const std::string& file,
                                                  const std::string& real, const std::string& root,
                                                  const std::vector<std::string>& roots) {
  std::vector<OriginalBytes> unmarked;
  for (const auto& [path, name] : backups_of(os, real)) {
    if (name.kind == BackupKind::kept) continue;
    auto status = os.file_status(path);
    // An empty backup is what a failed copy of an older version left.
    if (!status || !*status || !(*status)->regular || (*status)->size == 0) continue;
    auto bytes = read_agent_file(os, path);
    if (!bytes || bytes->empty() || is_own_output(managed, os.sha256_hex(*bytes)) ||
        holds_connection_to(agent, file, *bytes, root, roots)) {
      continue;
    }
    OriginalBytes candidate{
        .path = path, .bytes = std::move(*bytes), .mode = (*status)->mode & 0777};
    if (name.kind) return std::optional<OriginalBytes>(std::move(candidate));
    if (std::none_of(unmarked.begin(), unmarked.end(),
                     [&](const OriginalBytes& other) { return other.bytes == candidate.bytes; })) {
      unmarked.push_back(std::move(candidate));
    }
  }
  if (unmarked.empty()) return std::optional<OriginalBytes>();
  if (unmarked.size() == 1) return std::optional<OriginalBytes>(std::move(unmarked.front()));
  std::string names;
  for (const OriginalBytes& candidate : unmarked) names += "\n  " + candidate.path;
  return Error{"Several backups of " + file +
               " could each be your own version, and no record says which:" + names +
               "\nCopy the right one over " + file + " by hand."};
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

  const Hasher hash = [&](std::string_view bytes) { return os.sha256_hex(bytes); };
  const std::vector<std::string> no_roots;
  // A connection is taken over as a whole: when one of its files is not under this program's
  // management, or none of them holds any of ours any more (the connection, or one of the
  // values written: the user disconnected by hand), every file's current content is the
  // user's again, so that a pair never comes back out of step. While any file still holds
  // ours, the others are half undone, not the user's: their changes are folded.
  bool fresh = false;
  bool managed_any = false;
  bool ours_any = false;
  for (Found& item : found) {
    if (!item.now.bytes) continue;
    const ManagedFile* managed = state->find(item.place.real);
    if (managed == nullptr || !managed->original) {
      fresh = true;
      item.holds_ours = holds_connection_to(connection.agent_id, item.file->path, *item.now.bytes,
                                            connection.service_root,
                                            managed != nullptr ? managed->roots : no_roots);
      continue;
    }
    item.holds_ours =
        holds_connection_to(connection.agent_id, item.file->path, *item.now.bytes,
                            connection.service_root, managed->roots) ||
        holds_our_values(connection.agent_id, item.file->path, *item.now.bytes, managed->output,
                         managed->ours, users_text(os, *managed, item.place.real), hash);
    managed_any = true;
    // A file whose output tells by neither its marks nor its values (an older record, output
    // that does not parse) never says the user took it back.
    const bool untellable = !managed->recognisable && !managed->output.snapshot;
    ours_any = ours_any || is_own_output(managed, item.now.hash) || item.holds_ours || untellable;
  }
  fresh = fresh || (managed_any && !ours_any);

  std::vector<Undo> undo;
  bool saved = false;
  bool modes_learnt = false;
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
    const bool take_over = fresh || !managed.original;
    if (item.now.bytes) {
      // Without a record, a file that holds the connection was connected before when a backup of
      // this program's holds the user's version from before that: it is theirs.
      std::optional<OriginalBytes> adopted;
      if (!managed.original && item.holds_ours) {
        auto earlier = users_backup(os, &managed, connection.agent_id, file.path, real,
                                    connection.service_root, managed.roots);
        if (earlier && *earlier) adopted = std::move(**earlier);
      }
      // The user's own file, the one a disconnect gives back; else a copy of the connected file,
      // whose changes are folded into the user's version.
      const bool users = take_over && !is_own_output(&managed, item.now.hash) &&
                         !(item.holds_ours && (managed.original || adopted));
      if (!is_last_output(&managed, item.now.hash)) {
        auto made =
            make_backup(os, real, *item.now.bytes, kept_mode(item.now.status->mode, file.access),
                        users ? BackupKind::users : BackupKind::kept);
        if (!made) return fail(made.error());
        backup = std::move(*made);
      }
      if (users) {
        let_go(managed);
        managed.original = Original{.existed = true,
                                    .backup = *backup,
                                    .size = item.now.bytes->size(),
                                    .sha256 = item.now.hash,
                                    .mode = item.now.status->mode & 0777};
        managed.first = managed.original;
      } else if (adopted) {
        // What changed while the record was lost is only in the copy just made.
        let_go(managed);
        managed.original = Original{.existed = true,
                                    .backup = adopted->path,
                                    .size = adopted->bytes.size(),
                                    .sha256 = os.sha256_hex(adopted->bytes),
                                    .mode = adopted->mode};
        managed.first = managed.original;
        if (backup) managed.set_aside.push_back(*backup);
        managed.not_folded = true;
      } else if (managed.original && !is_last_output(&managed, item.now.hash)) {
        // A reconnect: what changed since the last write becomes part of the user's version.
        if (auto folded =
                fold_changes(os, managed, connection.agent_id, file, real, item.now, backup, hash);
            !folded) {
          return fail(folded.error());
        }
      }
      mode = kept_mode(item.now.status->mode, file.access);
    } else if (take_over) {
      let_go(managed);
      managed.original = Original{};
      managed.first = managed.original;
    }
    managed.output = written_of(format_of(file.path), file.text, new_salt(), hash);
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

    // Recorded first: a crash before the rename leaves a record that restore handles, while
    // output without a record could be taken for the user's own file.
    if (auto stored = state->save(); !stored) return fail(stored.error());
    saved = true;
    if (auto written = write_atomically(os, real, file.text, mode, file.access); !written) {
      return fail(written.error());
    }
    undo.back().written = true;
    // The mode the file was left with, so that a change the user makes to it can be told.
    if (auto left = os.file_status(real); left && *left) {
      managed.output_mode = (*left)->mode & 0777;
      modes_learnt = true;
    }
    backups.push_back(std::move(backup));
  }
  // Every file is in place; a record without the modes only judges modes less finely.
  if (modes_learnt) (void)state->save();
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
