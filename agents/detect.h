#pragma once
// Detection: is an agent installed, is its configuration there, does it carry the user's key.
// Detection only reads; it never writes a file or starts a program.

#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"

namespace larkspan::agents {

nlohmann::json detect(platform::Platform& os, std::string_view agent_id,
                      std::string_view current_api_key);

nlohmann::json detect_codex(platform::Platform& os);

bool is_valid_utf8(std::string_view text);

}  // namespace larkspan::agents
