#pragma once
// What a connection of an agent to the service is on disk: which files it writes, and how to
// tell a file that holds one. Detection, backup and restore share these rules, so that "is
// this agent connected" and "is this backup the user's own file" never disagree.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml.hpp>

#include "agents/formats/dotenv.h"
#include "agents/formats/settings_parse.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// Every file a connection of `agent_id` writes, the main configuration file first. Empty for
// an id with no writer.
std::vector<std::string> connection_files(platform::Platform& os, std::string_view agent_id);

// The connection a file belongs to, the same for both agents of a pair: "codex", "claude",
// "gemini" or "kimi"; empty for an id with no writer.
std::string_view connection_group(std::string_view agent_id);

// Whether a file of the connection can tell on its own that it holds one (see below).
bool tells_connection(std::string_view agent_id, std::string_view path);

// The keys a connection always sets in the file: this program's own, which a disconnect gives
// back as the user had them whatever happened to them while connected.
std::vector<std::vector<std::string>> larkspan_keys(std::string_view agent_id,
                                                    std::string_view path);

// True when `text`, the content of the connection file `path` of `agent_id`, holds what this
// program writes for the service at `service_root` (a base URL, reduced as by `api_root`):
// Codex our provider, Claude the env block with the service's base URL, Gemini the `.env`
// lines with it, Kimi our provider table. A file that cannot tell on its own (Codex
// auth.json, Gemini settings.json) answers false.
bool holds_larkspan_connection(std::string_view agent_id, std::string_view path,
                               std::string_view text, std::string_view service_root);

// Where the agent sends its requests by `text`, the content of the connection file `path`
// that names its service (the one `tells_connection` accepts): the base URL it reads there,
// or none when the file names none and the agent goes to its own default.
std::optional<std::string> configured_base_url(std::string_view agent_id, std::string_view path,
                                               std::string_view text);

// The field of the connection file `path` that this program writes the key to; none for a
// file that holds no key of ours.
std::optional<std::vector<std::string>> key_field(std::string_view agent_id, std::string_view path);

// Agent files belong to other programs, and anything may stand in their place: they are read
// capped and without blocking, so a FIFO, a device or a huge file fails at once, naming the path,
// instead of hanging the caller or exhausting memory.
inline constexpr std::size_t max_agent_file_bytes = std::size_t{16} << 20;
Result<std::string> read_agent_file(platform::Platform& os, const std::string& path);

// The model Kimi Code uses, found the way it reads its file: `default_model` names a
// [models.X] table, whose `model` it sends. None when that chain breaks.
std::optional<std::string> kimi_default_model(const toml::value& document);

}  // namespace larkspan::agents
