#pragma once
// What a connection of an agent to the service is on disk: which files it writes, and how to
// tell a file that holds one, as the agent's record says. Detection, backup and restore share
// these rules, so that "is this agent connected" and "is this backup the user's own file" never
// disagree.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml.hpp>

#include "agents/catalog/agent_spec.h"
#include "agents/formats/document.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/settings_parse.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

// The connection of `agent_id` (an id or alias); null for an id with none.
const ConnectionSpec* connection_of(std::string_view agent_id);

// Every file a connection of `agent_id` writes, the main configuration file first. Empty for
// an id with no writer.
std::vector<std::string> connection_files(platform::Platform& os, std::string_view agent_id);

// The connection a file belongs to, the same for both agents of a pair; empty for an id with
// no writer.
std::string_view connection_group(std::string_view agent_id);

// Whether a file of the connection can tell on its own that it holds one (see below).
bool tells_connection(std::string_view agent_id, std::string_view path);

// The keys a connection always sets in the file: this program's own, which a disconnect gives
// back as the user had them whatever happened to them while connected.
std::vector<std::vector<std::string>> larkspan_keys(std::string_view agent_id,
                                                    std::string_view path);

// True when `text`, the content of the connection file `path` of `agent_id`, holds what this
// program writes for the service at `service_root` (a base URL, reduced as by `api_root`), as
// the agent record's marks for that file say. A file that cannot tell on its own answers false.
bool holds_larkspan_connection(std::string_view agent_id, std::string_view path,
                               std::string_view text, std::string_view service_root);

// True when `text`, a file of the connection as it is now, still holds a value this program
// wrote (`written`, its output as recorded) at one of its keys (`ours`; when none are
// recorded, the connection's keys): the key, the service address, our model or our provider.
// A value the user's own version (`users`, empty when there was none) has at that key too does
// not count. Such a file still belongs to the connection: it is never taken for the user's own.
bool holds_our_values(std::string_view agent_id, std::string_view path, std::string_view text,
                      const Written& written, const std::vector<KeyPath>& ours,
                      std::string_view users, const Hasher& hash);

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

}  // namespace larkspan::agents
