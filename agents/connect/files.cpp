/*
 * Supplies the file steps that connection writes build on: replacing a file or link through a
 * hidden temporary name beside it, and making, naming, parsing and ordering backups. A backup is
 * written in full under a temporary name, then moved to a free name NAME.bak.SECONDS, with an
 * optional -COUNTER and a mark for the user's version (.larkspan) or a kept one (.larkspan-kept).
 * read_backup_name parses such names back, and backups_of lists them newest first. kept_mode and
 * users_mode derive permission bits.
 */
#include "agents/connect/files.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace larkspan::agents {
namespace {

using platform::FileAccess;
using platform::FileMode;
using platform::Platform;

// Same-second backups probe at most this many names.
constexpr int backup_name_attempts = 1000;

constexpr std::string_view users_mark = ".larkspan";
constexpr std::string_view kept_mark = ".larkspan-kept";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string temporary_name(std::string_view name) {
  // Fresh randomness for every name: forked processes must not share a sequence.
  std::random_device random;
  // The leading dot keeps the name out of plain listings, and two random draws make a clash
  // between writers unlikely.
  return "." + std::string(name) + ".tmp-" + std::to_string(random()) + std::to_string(random());
}

// Creates `path` holding `bytes`. Nothing is left behind on failure.
Result<void> write_new(Platform& os, const std::string& path, std::string_view bytes,
                       std::optional<FileMode> mode, FileAccess access) {
  // With a mode, the file is created private to the user and changed to that mode only after its
  // bytes are in; owner_read_write needs no second step.
  auto written = os.write_new_file(path, bytes, mode ? FileAccess::private_to_user : access);
  if (written && mode && *mode != owner_read_write) written = os.set_file_mode(path, *mode);
  if (!written) {
    (void)os.remove_file(path);
    return written.error();
  }
  return ok();
}

// Counter suffixes that keep sorting upward in byte order: 1..9, 91..99, 991..999, ...
void advance_counter(std::string& counter) {
  // Traced: "" gives "1", "8" gives "9", "9" gives "91", "99" gives "991". Byte order puts a
  // prefix first, so "9" < "91" and each later counter compares greater.
  if (counter.empty()) {
    counter = "1";
  } else if (counter.back() < '9') {
    ++counter.back();
  } else {
    counter += '1';
  }
}

}  // namespace

std::string sibling(Platform& os, const std::string& path, std::string_view name) {
  // A bare name has no folder, so the sibling is a bare name too, resolved where `path` is.
  const std::string folder = os.split(path).folder;
  return folder.empty() ? std::string(name) : os.join(folder, name);
}

Result<void> write_atomically(Platform& os, const std::string& path, std::string_view bytes,
                              std::optional<FileMode> mode, FileAccess access) {
  // The temporary lies in the target's own folder, so replace_file only renames within it; on
  // failure the temporary is removed.
  const std::string temporary = sibling(os, path, temporary_name(os.split(path).name));
  if (auto written = write_new(os, temporary, bytes, mode, access); !written) return written;
  if (auto replaced = os.replace_file(temporary, path); !replaced) {
    (void)os.remove_file(temporary);
    return replaced;
  }
  return ok();
}

Result<std::string> make_backup(Platform& os, const std::string& path, std::string_view content,
                                FileMode mode, BackupKind kind) {
  const std::string name = os.split(path).name;
  const std::string temporary = sibling(os, path, temporary_name(name));
  // The content is written before any backup name is taken, so a backup name never shows partial
  // content.
  if (auto written = write_new(os, temporary, content, mode, FileAccess::private_to_user);
      !written) {
    return written.error();
  }
  const std::string base = name + ".bak." + std::to_string(os.unix_time());
  const std::string_view mark = kind == BackupKind::users ? users_mark : kept_mark;
  const std::string_view other_mark = kind == BackupKind::users ? kept_mark : users_mark;
  std::string counter;
  // With SECONDS S, a users' backup tries NAME.bak.S.larkspan, then NAME.bak.S-1.larkspan, and so
  // on. A stem is skipped when the other kind already has it or its status cannot be read.
  for (int attempt = 0; attempt < backup_name_attempts; ++attempt, advance_counter(counter)) {
    const std::string stem = counter.empty() ? base : base + "-" + counter;
    // Backups of both kinds share the counter, so that their order is the order they came in.
    if (auto taken = os.file_status(sibling(os, path, stem + std::string(other_mark)));
        !taken || *taken) {
      continue;
    }
    const std::string backup = sibling(os, path, stem + std::string(mark));
    auto moved = os.move_to_new_name(temporary, backup);
    if (!moved) {
      (void)os.remove_file(temporary);
      return moved.error();
    }
    // A false `moved` means the name was already taken, and the loop goes on to the next counter.
    if (*moved) return backup;
  }
  (void)os.remove_file(temporary);
  // After 1000 names the temporary is removed, so nothing is left behind.
  return Error{"no free backup name beside " + path};
}

bool BackupName::newer_than(const BackupName& other) const {
  // For example, S-1 is newer than S, since "1" > "".
  if (seconds != other.seconds) return seconds > other.seconds;
  // Counters sort upward in byte order, the first of a second (none) lowest.
  return counter > other.counter;
}

std::optional<BackupName> read_backup_name(std::string_view file_name, std::string_view name) {
  const std::string prefix = std::string(file_name) + ".bak.";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  BackupName read;
  // An unmarked name (an older version's backup) passes too, with `kind` left as BackupName sets
  // it. NAME.bak.old fails below, since "old" is not digits.
  if (name.ends_with(kept_mark)) {
    read.kind = BackupKind::kept;
    name.remove_suffix(kept_mark.size());
  } else if (name.ends_with(users_mark)) {
    read.kind = BackupKind::users;
    name.remove_suffix(users_mark.size());
  }
  std::string_view seconds = name;
  // Splitting at the first dash, "S-" leaves an empty counter, which all_digits rejects.
  if (const auto dash = name.find('-'); dash != std::string_view::npos) {
    seconds = name.substr(0, dash);
    read.counter = std::string(name.substr(dash + 1));
    if (!all_digits(read.counter)) return std::nullopt;
  }
  if (!all_digits(seconds)) return std::nullopt;
  const auto [end, error] =
      std::from_chars(seconds.data(), seconds.data() + seconds.size(), read.seconds);
  // from_chars rejects seconds too large for the field, so such a name counts as no backup.
  if (error != std::errc() || end != seconds.data() + seconds.size()) return std::nullopt;
  return read;
}

std::vector<std::pair<std::string, BackupName>> backups_of(Platform& os, const std::string& path) {
  const auto parts = os.split(path);
  std::vector<std::pair<std::string, BackupName>> found;
  // A path with no folder is looked up in "."; a folder that cannot be listed gives an empty list,
  // the same as one with no backups.
  auto names = os.list_directory(parts.folder.empty() ? "." : parts.folder);
  if (!names) return found;
  for (const auto& name : *names) {
    if (auto read = read_backup_name(parts.name, name)) {
      found.emplace_back(sibling(os, path, name), std::move(*read));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.second.newer_than(b.second); });
  return found;
}

FileMode kept_mode(FileMode mode, FileAccess access) {
  // Only the permission bits are kept, plus owner read and write. Private access then cuts them
  // down to those owner bits alone.
  const FileMode kept = (mode & 0777) | owner_read_write;
  return access == FileAccess::private_to_user ? kept & owner_read_write : kept;
}

FileMode users_mode(FileMode users, FileMode now, FileMode written) {
  // A permission taken away since this program wrote the file stays away, and none is added. For
  // example, users 0644, written 0600, now 0640 gives 0644 & 0640 = 0640. With no written mode
  // (0), or none changed, the user's bits return as they were.
  if (written == 0 || (now & 0777) == (written & 0777)) return users & 0777;
  return users & now & 0777;
}

Result<void> put_link(Platform& os, const std::string& path, const std::string& target) {
  const std::string temporary = sibling(os, path, temporary_name(os.split(path).name));
  // The link is made under a temporary name and then put in place with replace_file, so no partly
  // made link is left under `path`.
  if (auto made = os.create_symbolic_link(target, temporary); !made) return made;
  if (auto replaced = os.replace_file(temporary, path); !replaced) {
    (void)os.remove_file(temporary);
    return replaced;
  }
  return ok();
}

Error unfollowable_link(const std::string& path) {
  return Error{"the link " + path + " cannot be followed (a loop, or unreadable)"};
}

Error write_protected(const std::string& path) {
  return Error{"the file " + path + " is read-only; it was left as it is"};
}

Error failed_on(const std::string& path, const Error& error) {
  // A message that already names the path is passed on as it is; otherwise it reads "PATH:
  // message".
  if (error.message.find(path) != std::string::npos) return error;
  return Error{path + ": " + error.message};
}

}  // namespace larkspan::agents
