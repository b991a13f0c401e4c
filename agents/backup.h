#pragma once
// Writing agent configuration with a backup first, and giving the user's own file back.
//
// Writes are atomic (temporary file, flush, rename). Backups sit beside the file as
// NAME.bak.SECONDS and are never overwritten or deleted. The program records a hash of what it
// wrote to each file, so that re-writing its own output makes no backup and restore skips
// backups that are only copies of this program's output.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// Writes `text` to `path` atomically, after backing up the current file unless it is exactly
// this program's last output. Returns the backup path text, or none when no backup was made.
Result<std::optional<std::string>> write_with_backup(platform::Platform& os,
                                                     const std::string& path, std::string_view text,
                                                     platform::FileAccess access);

// Writes bytes to `path` through a temporary file in the same folder and a rename.
Result<void> write_atomically(platform::Platform& os, const std::string& path,
                              std::string_view bytes, platform::FileAccess access);

// The restore record for `target` ("native" means codex-cli).
nlohmann::json restore(platform::Platform& os, std::string_view target);

// Where the record of this program's own output lives.
std::string managed_state_path(platform::Platform& os);

}  // namespace larkspan::agents
