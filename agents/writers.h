#pragma once
// `install`: points an agent's own configuration at the service, in the agent's file format.

#include <string>
#include <string_view>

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

Result<nlohmann::json> install(platform::Platform& os, const InstallRequest& request);

// The base URL without trailing "/" characters and without trailing "/v1" segments.
std::string api_root(std::string_view base_url);

// A TOML basic string, quotes included, that no value can break out of.
std::string toml_string(std::string_view value);

// The file texts each writer produces (exposed for exact-byte tests).
std::string codex_auth_text(std::string_view api_key);
std::string codex_config_text(std::string_view model, std::string_view root);
std::string kimi_config_text(std::string_view root, std::string_view api_key,
                             std::string_view model);
std::string claude_settings_text(std::string_view existing, std::string_view root,
                                 std::string_view api_key);
std::string gemini_settings_text(std::string_view existing, std::string_view root,
                                 std::string_view api_key, std::string_view model);

}  // namespace larkspan::agents
