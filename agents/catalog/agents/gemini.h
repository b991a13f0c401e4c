#pragma once
// Gemini CLI: settings.json selects key sign-in and the model; `.env` carries the key and the
// service root.

#include <span>
#include <string>
#include <string_view>

#include "agents/catalog/agent_spec.h"
#include "agents/formats/document.h"
#include "agents/result.h"

namespace larkspan::agents {

std::span<const AgentSpec> gemini_agents();

// The file texts the writer makes (exposed for exact-byte tests). In settings.json only those
// two members change: the user's comments, order and layout stay (a byte-order mark goes: the
// agent cannot read a file that has one), unless the edit would not read back exactly, when the
// settings are written out anew. Only those two lines of `.env` change; every other byte stays.
EditedText gemini_settings_text(std::string_view existing, std::string_view model);
Result<std::string> gemini_env_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key);

}  // namespace larkspan::agents
