#pragma once
// Kimi Code: one TOML file, with our provider and model tables, in the folder KIMI_SHARE_DIR
// names or else in .kimi under the home folder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "agents/catalog/agent_spec.h"
#include "agents/formats/document.h"
#include "agents/result.h"

namespace larkspan::agents {

std::span<const AgentSpec> kimi_agents();

// Kimi Code's context size for the connected model; it fits every Kimi model of the catalog.
inline constexpr std::int64_t kimi_max_context_size = 262144;

// The model Kimi Code uses, found the way it reads its file: `default_model` names a
// [models.X] table, whose `model` it sends. None when that chain breaks.
std::optional<std::string> kimi_default_model(const toml::value& document);

// `default_model` and the tables [providers.larkspan] and [models.larkspan]; the user's own text
// stays byte for byte where TOML allows, else their values stay (exposed for exact-byte tests).
Result<EditedText> kimi_config_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key, std::string_view model);

}  // namespace larkspan::agents
