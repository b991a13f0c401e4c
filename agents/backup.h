#pragma once
// Writing agent configuration with a backup first, and giving the user's own file back.
//
// Writes are atomic (temporary file, flush, rename) and land beside a linked file's target, so
// links stay links. Backups sit beside the file as NAME.bak.SECONDS, are written under a
// temporary name and renamed only when complete, and are never overwritten or deleted.
//
// A record (managed-files.json, read and changed under an exclusive lock) keeps per file the
// user's own version from before this program took the file over: its backup, size, hash and
// mode, or that there was no file. Restore gives back exactly that, so that edits an agent makes
// to its file while connected never turn this program's configuration into "the user's".

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// The connection a write belongs to.
struct ConnectionTarget {
  std::string agent_id;
  std::string service_root;  // the service's base URL as `api_root` reduces it
};

// Writes `text` to `path` atomically, after backing up the current file unless it is exactly
// this program's last output. Refuses, before any file of the connection is touched, when one
// of them cannot be read (the system's error) or is write-protected. Returns the backup path
// text, or none when no backup was made.
Result<std::optional<std::string>> write_with_backup(platform::Platform& os,
                                                     const std::string& path, std::string_view text,
                                                     platform::FileAccess access,
                                                     const ConnectionTarget& connection);

// Takes back a write of `path` that a later failure of the same connection made void: the
// file gets `previous` back (none: it is removed; a link to it stays), and the record lets go
// of a file it took over with that write.
Result<void> undo_write(platform::Platform& os, const std::string& path,
                        const std::optional<std::string>& previous, platform::FileAccess access);

// Gives back every file of the connection of `target` ("native" means codex-cli): the user's
// own version, or no file where there was none. The restore record, or the system's error when
// a file cannot be put back. Only the catalog's agents have anything to restore.
Result<nlohmann::json> restore(platform::Platform& os, std::string_view target,
                               std::string_view service_root);

// Where the record of this program's own output lives.
std::string managed_state_path(platform::Platform& os);

}  // namespace larkspan::agents
