#pragma once
// Writing an agent's connection files, each after a backup of what it replaces.
//
// Writes are atomic (temporary file, flush, rename) and land beside a linked file's target, so
// links stay links. Backups sit beside the file as NAME.bak.SECONDS, are written under a
// temporary name and renamed only when complete, and are never overwritten or deleted.
//
// The record (record.h) keeps per file the user's own version from before this program took
// the file over, and the file as this program wrote it, so that a disconnect gives back the
// user's version plus what changed while connected, and edits an agent makes never turn this
// program's configuration into "the user's".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/connect/record.h"
#include "agents/formats/merge.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// The connection a write belongs to.
struct ConnectionTarget {
  std::string agent_id;
  std::string service_root;  // the service's base URL as `api_root` reduces it
};

// One file of a connection as its writer made it.
struct ConnectionFile {
  std::string path;  // as the agent reads it
  std::string text;
  platform::FileAccess access = platform::FileAccess::standard;
  std::vector<KeyPath> ours;  // this program's keys in it
};

// Writes the files in order, each after a backup of its current content unless that is exactly
// this program's last output. Refuses, before any file of the connection is touched, when one
// of them cannot be read (the system's error) or is write-protected. All or nothing: when one
// write fails, the files written before it get their content and mode back, and the record
// what it held. Returns each file's backup path, or none where no backup was made.
Result<std::vector<std::optional<std::string>>> write_connection(
    platform::Platform& os, const std::vector<ConnectionFile>& files,
    const ConnectionTarget& connection);

// One file alone.
Result<std::optional<std::string>> write_with_backup(platform::Platform& os,
                                                     const std::string& path, std::string_view text,
                                                     platform::FileAccess access,
                                                     const ConnectionTarget& connection);

// Where a file that the agent reads at `path` lies: the path with every link resolved, and the
// link itself when `path` is one.
struct FilePlace {
  std::string real;
  std::optional<std::string> link_target;  // as written in the link at `path`
  std::string link_location;               // `path` with its folders resolved
};
Result<FilePlace> place_of(platform::Platform& os, const std::string& path);

// What lies at a file's place now: nothing, or a file's bytes and their hash.
struct FileNow {
  std::optional<platform::FileStatus> status;
  std::optional<std::string> bytes;
  std::string hash;
};

// Reads what lies at `place.real` now, through `path` as the agent reads it, so that a failure
// names that.
Result<FileNow> file_now(platform::Platform& os, const std::string& path, const FilePlace& place);

// Without a record of the user's version of `file` (lying at `real`): the newest of this
// program's backups of it (`.larkspan`) that is neither its output nor holds the connection.
// Older versions' unmarked backups (NAME.bak.SECONDS) count only when no marked one does, and
// only when they hold one version of the file: several are refused, named. A user's own copy
// under another name (NAME.bak.old) is never taken.
Result<std::optional<OriginalBytes>> users_backup(platform::Platform& os,
                                                  const ManagedFile* managed,
                                                  std::string_view agent, const std::string& file,
                                                  const std::string& real, const std::string& root,
                                                  const std::vector<std::string>& roots);

// True when `text` holds the connection of `agent_id` to `root` or to any of `roots`.
bool holds_connection_to(std::string_view agent_id, const std::string& path, std::string_view text,
                         const std::string& root, const std::vector<std::string>& roots);

}  // namespace larkspan::agents
