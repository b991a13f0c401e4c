#pragma once
// Drift: a connection's files changed by another program, told against the record of what this
// program wrote (record.h). A file the record holds connected that no longer sends the agent to
// the service, or holds another key than the one written, was changed outside Larkspan. A file
// a disconnect gave back that holds the service's address or the account's key again had the
// connection written back (an agent session that was running when the user disconnected saves
// the copy it started with). Each has its action: keep their change (the record lets go, and no
// file is touched), and take a written-back connection out again with the disconnect's merge.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

struct Drift {
  enum class Kind { changed_outside, written_back };
  Kind kind = Kind::changed_outside;
  // Changed outside: the host name the agent is sent to now, when that is not the service;
  // empty when its file names none, or still names the service but holds another key.
  std::string service;
  bool other_key = false;  // changed outside: the service's address stayed, the key did not
  // Written back: the file that holds the connection again, as the agent reads it.
  std::string file;
};

// The drift of `agent_id`'s connection to the service at `service_root` (as `api_root` reduces
// it), or none. Only reads; an unreadable record or file is no drift.
std::optional<Drift> connection_drift(platform::Platform& os, std::string_view agent_id,
                                      std::string_view current_api_key,
                                      std::string_view service_root);

// {"kind": "changedOutside", "service": HOST, "otherKey": BOOL} or {"kind": "writtenBack",
// "file": PATH}.
nlohmann::json drift_json(const Drift& drift);

// "Keep their change": the record lets go of the agent's connection as a disconnect does, but
// touches no file; the user's own backups stay. Answers {"released": the files let go}.
Result<nlohmann::json> keep_their_change(platform::Platform& os, std::string_view agent_id);

// "Remove it": a connection written back is taken out again as a disconnect takes it out: the
// user's own version plus whatever else the writer changed, outside this program's keys. Answers
// the disconnect's record (restore.h); fails when nothing was written back.
Result<nlohmann::json> remove_written_back(platform::Platform& os, std::string_view agent_id,
                                           std::string_view current_api_key,
                                           std::string_view service_root);

}  // namespace larkspan::agents
