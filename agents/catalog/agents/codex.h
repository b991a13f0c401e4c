#pragma once
// Codex: the CLI and the desktop app, which share one connection (config.toml selects our
// provider, auth.json carries the key).
//
// config.toml is edited in place: the top-level `model_provider`, `model` and `review_model`
// and the table [model_providers.larkspan] are set; every other table, key and comment of the
// user's stays. Keys with which Codex would refuse or drop the connection go while connected,
// and come back with the user's file on disconnect: a top-level `profile` (Codex stops at
// start: profiles now live in their own files), `forced_login_method` other than "api" (Codex
// logs out of the key and deletes auth.json), `cli_auth_credentials_store` other than "file"
// (Codex reads its credentials elsewhere and sends no key).

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/catalog/agent_spec.h"
#include "agents/formats/document.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

std::span<const AgentSpec> codex_agents();

// `detect_codex`: the Codex CLI, the desktop app and their configuration in one record.
nlohmann::json detect_codex(platform::Platform& os);

// The model ids of the domestic connection scene. Generated at build time from the profile set
// the interface embeds, so that both read one list.
std::span<const std::string_view> domestic_scene_models();

// The file texts the writer makes (exposed for exact-byte tests).
std::string codex_auth_text(std::string_view api_key);

// The whole config.toml for a user who has none.
std::string codex_config_text(std::string_view model, std::string_view root);

// The user's config.toml with our connection in it; a file that does not parse is replaced.
Result<EditedText> codex_config_edit(std::string_view existing, std::string_view model,
                                     std::string_view root);

}  // namespace larkspan::agents
