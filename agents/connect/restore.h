#pragma once
// `restore`: gives an agent's configuration back to the user.
//
// Each file of the connection gets the user's own version back (no file where there was none),
// plus every change made to it while connected outside this program's own keys: O plus the
// changes from C to C' (merge.h), made in place in O's text. What cannot be merged leaves O in
// place and the file as it was kept as a backup. Without a record of the user's version, only
// a file that holds this program's connection is replaced, by its newest backup that does not.

#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// The restore record of `target` (an agent id, or a target its agent record names as its own). `ok`
// is true only when every file of the connection is the user's again; `files` says what happened to
// each: "restored" (the user's version, nothing to keep), "merged" (with `keptChanges` changes made
// while connected), "removed" (there was no file), "deletedWhileConnected" (the user's version came
// back), "unparsable" or "notMerged" (the user's version came back; the file as it was is kept at
// `keptAt`), "backupMissing" (the user's version is lost: this program's keys were taken out
// where possible), "noBackup" (it still holds the connection) or "untouched". With nothing
// given back, `message` is "no backup found". Fails with the system's error, naming the file,
// when a file cannot be read or put back; a FIFO or a device in a file's place fails at once.
Result<nlohmann::json> restore(platform::Platform& os, std::string_view target,
                               std::string_view service_root);

}  // namespace larkspan::agents
