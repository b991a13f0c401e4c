#pragma once
// `install`: points an agent's own configuration at the service, in the agent's file format.
// An agent's files are written all or nothing: when one write fails, the files written before
// it get their earlier content back and the install fails with the reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/formats/document.h"
#include "agents/formats/merge.h"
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

// Kimi Code's context size for the connected model; it fits every Kimi model of the catalog.
inline constexpr std::int64_t kimi_max_context_size = 262144;

// The file texts each writer produces (exposed for exact-byte tests).
EditedText claude_settings_text(std::string_view existing, std::string_view root,
                                std::string_view api_key);
// Gemini CLI: settings.json selects key sign-in and the model; `.env` carries the key and the
// service root. In settings.json only those two members change: the user's comments, order and
// layout stay (a byte-order mark goes: the agent cannot read a file that has one), unless the
// edit would not read back exactly, when the settings are written out anew. Only those two
// lines of `.env` change; every other byte stays.
EditedText gemini_settings_text(std::string_view existing, std::string_view model);
Result<std::string> gemini_env_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key);
// Kimi Code: `default_model` and the tables [providers.larkspan] and [models.larkspan]; the
// user's own text stays byte for byte where TOML allows, else their values stay.
Result<EditedText> kimi_config_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key, std::string_view model);

}  // namespace larkspan::agents
