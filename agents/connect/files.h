#pragma once
// Writing agent files safely: whole or not at all (a temporary file beside the target, then a
// rename), and backups that get their final name only once they are whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

inline constexpr platform::FileMode owner_read_write = 0600;
inline constexpr platform::FileMode owner_write = 0200;

// `name` in the folder of `path`.
std::string sibling(platform::Platform& os, const std::string& path, std::string_view name);

// Puts `bytes` in place of `path` through a temporary file beside it and a rename. A file whose
// mode is given starts private and gets the mode once it is whole; without a mode, a new file
// takes the one `access` gives.
Result<void> write_atomically(platform::Platform& os, const std::string& path,
                              std::string_view bytes, std::optional<platform::FileMode> mode,
                              platform::FileAccess access);

// What a backup of this program's holds.
enum class BackupKind {
  users,  // the user's own version of the file: what a disconnect gives back
  kept,   // the file as it was, kept before this program replaced it
};

// Keeps `content`, the bytes of `path`, beside it as NAME.bak.SECONDS.larkspan (the user's
// version) or NAME.bak.SECONDS.larkspan-kept, or under the next free name of that family
// (SECONDS-1, -2, ... sorting upward): a name a user's own copy does not have by chance.
// Returns the backup's path.
Result<std::string> make_backup(platform::Platform& os, const std::string& path,
                                std::string_view content, platform::FileMode mode, BackupKind kind);

// A backup's name read back: NAME.bak.SECONDS with an optional counter, marked as this
// program's (of a kind) or, as older versions named them, not.
struct BackupName {
  std::uint64_t seconds = 0;
  std::string counter;             // empty for the first of a second
  std::optional<BackupKind> kind;  // none: an older version's name, unmarked
  // Newer first: by time, then by counter.
  bool newer_than(const BackupName& other) const;
};
// None for any other name (NAME.bak.old, NAME.bak.2024-05-01, ...).
std::optional<BackupName> read_backup_name(std::string_view file_name, std::string_view name);

// The backups of `path` beside it that `read_backup_name` reads, newest first.
std::vector<std::pair<std::string, BackupName>> backups_of(platform::Platform& os,
                                                           const std::string& path);

// The mode a copy of a file keeps: the file's own, never more than 0600 for a key-carrying
// one, and always readable and writable by the user.
platform::FileMode kept_mode(platform::FileMode mode, platform::FileAccess access);

// The mode the user's version of a file gets back: its own, or, where the user changed the mode
// of the connected file (it no longer has `written`, the mode this program left; 0: not known),
// the stricter of the two.
platform::FileMode users_mode(platform::FileMode users, platform::FileMode now,
                              platform::FileMode written);

// Points `path` at `target` (as written in a link), replacing whatever is there.
Result<void> put_link(platform::Platform& os, const std::string& path, const std::string& target);

Error unfollowable_link(const std::string& path);
Error write_protected(const std::string& path);
// A failure of the system's while working on `path`, naming it.
Error failed_on(const std::string& path, const Error& error);

}  // namespace larkspan::agents
