#pragma once
// Claude: Claude Code and Claude Desktop, which share one connection (the `env` block of
// settings.json).

#include <span>
#include <string_view>

#include "agents/catalog/agent_spec.h"
#include "agents/formats/document.h"

namespace larkspan::agents {

std::span<const AgentSpec> claude_agents();

// settings.json with our `env` keys; the user's other members stay (exposed for exact-byte
// tests).
EditedText claude_settings_text(std::string_view existing, std::string_view root,
                                std::string_view api_key);

}  // namespace larkspan::agents
