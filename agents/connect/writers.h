#pragma once
// `install`: points an agent's own configuration at the service, each file written by the
// writer its agent record names. An agent's files are written all or nothing: when one write fails,
// the files written before it get their earlier content back and the install fails with the
// reason.

#include <string>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

struct InstallRequest {
  std::string agent_id;
  std::string model_api_base_url;
  std::string api_key;
  std::string model;
};

// The install record. Besides the fields every install reports, `replacedUnparsable` is true
// when the user's main configuration file did not parse and was replaced whole (its old
// content is then only in `backupPath`).
Result<nlohmann::json> install(platform::Platform& os, const InstallRequest& request);

}  // namespace larkspan::agents
