#pragma once
// What a returning user's first frame shows before the page has asked anything: the detection
// of the agents the page lists, made with the signed-in account's key, and the wallet figures
// the page last showed. The page says what to remember; it is kept sealed for the user, as the
// session's credentials are, in one file of the program's data folder.

#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// The most agents a start detects, and the largest sealed file read back.
inline constexpr std::size_t start_state_max_agents = 16;
inline constexpr std::size_t start_state_max_bytes = 512 * 1024;

// Merges the fields of `fields` (an object) into what is remembered. Known fields: `apiKey`
// and `apiKeySeal` (the account: a new key forgets the page's objects, which were another
// account's), `agents` (ids), and three objects the page reads back: `wallet` (its figures, at
// most 16 KiB as JSON), `fastMode` (the fast-mode switch as the service last answered, at most
// 1 KiB) and `screen` (its main screen's markup, at most 256 KiB). Others are ignored.
Result<void> remember_start_state(platform::Platform& os, const nlohmann::json& fields);

// Forgets all of it (sign-out); nothing remembered is no failure.
Result<void> forget_start_state(platform::Platform& os);

// For the page: {apiKeySeal, detections: {id: record}, wallet, fastMode, screen} from what is
// remembered, each agent detected now with the remembered key; null when nothing usable is
// remembered (no file, a file that does not unseal or parse, no account in it).
nlohmann::json start_state(platform::Platform& os, std::string_view service_url);

}  // namespace larkspan::agents
