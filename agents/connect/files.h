#pragma once
// Writing agent files safely: whole or not at all (a temporary file beside the target, then a
// rename), and backups that get their final name only once they are whole.

#include <optional>
#include <string>
#include <string_view>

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

// Keeps `content`, the bytes of `path`, as NAME.bak.SECONDS beside it, or under the next free
// name of that family (NAME.bak.SECONDS-1, -2, ... sorting upward). Returns the backup's path.
Result<std::string> make_backup(platform::Platform& os, const std::string& path,
                                std::string_view content, platform::FileMode mode);

// The mode a copy of a file keeps: the file's own, never more than 0600 for a key-carrying
// one, and always readable and writable by the user.
platform::FileMode kept_mode(platform::FileMode mode, platform::FileAccess access);

// Points `path` at `target` (as written in a link), replacing whatever is there.
Result<void> put_link(platform::Platform& os, const std::string& path, const std::string& target);

Error unfollowable_link(const std::string& path);
Error write_protected(const std::string& path);
// A failure of the system's while working on `path`, naming it.
Error failed_on(const std::string& path, const Error& error);

}  // namespace larkspan::agents
