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

#include "agents/dotenv.h"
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

// Agent files belong to other programs, and anything may stand in their place: they are read
// capped and without blocking, so a FIFO, a device or a huge file fails at once, naming the path,
// instead of hanging the caller or exhausting memory.
inline constexpr std::size_t max_agent_file_bytes = std::size_t{16} << 20;
Result<std::string> read_agent_file(platform::Platform& os, const std::string& path);

// Real settings nest a few levels; deeper text could exhaust the stack of the recursive JSON
// and TOML routines (parse, copy, compare, write).
inline constexpr std::size_t max_settings_depth = 256;

// The TOML reader recurses once per level, and on some shapes its time grows much faster than
// the text (one long array, one wide inline table, many keys in one table): a text it is given
// must be small and narrow, besides no deeper than `max_settings_depth`. Agents' TOML files are
// a few KiB.
inline constexpr std::size_t max_toml_bytes = 256 * 1024;
inline constexpr std::size_t max_toml_members = 512;  // in one array or inline table

// What a TOML reader would build from a text, measured without recursion: how deeply it may
// nest (arrays and inline tables, the parts of dotted keys, and two levels for each part of a
// table header, which may step into an array of tables), and the most members one array or
// inline table holds. Brackets in strings and comments do not count; both may run high, never
// low. Counting stops once the nesting passes `max_settings_depth`.
struct TomlShape {
  std::size_t nesting = 0;
  std::size_t widest = 0;
};
TomlShape toml_shape(std::string_view text);

bool is_valid_utf8(std::string_view text);

// True when the TOML reader may be given `text`: UTF-8, as TOML must be, and within the bounds
// above. Every TOML parse asks this first; a text that is not is unparsable.
bool toml_fits_reader(std::string_view text);

// A parsed TOML document, or none when the text is not valid TOML or does not fit the reader.
std::optional<toml::value> parse_toml(std::string_view text);

// The same document with its comments kept, for writing it out anew; none whenever
// `parse_toml` gives none.
using CommentedToml = toml::basic_value<toml::preserve_comments, std::map, std::vector>;
std::optional<CommentedToml> parse_toml_with_comments(std::string_view text);

// A JSON settings file read the way the agents read theirs: a leading UTF-8 byte-order mark,
// and `//` and `/* */` comments, are allowed. None unless it parses to an object no deeper
// than `max_depth`.
std::optional<nlohmann::json> parse_settings_json(std::string_view text,
                                                  std::size_t max_depth = max_settings_depth);

// The model Kimi Code uses, found the way it reads its file: `default_model` names a
// [models.X] table, whose `model` it sends. None when that chain breaks.
std::optional<std::string> kimi_default_model(const toml::value& document);

// The table at `key` of a TOML table, or null.
const toml::value* toml_child(const toml::value& value, const std::string& key);
// The string at `key` of a TOML table, or none.
std::optional<std::string> toml_string_at(const toml::value& value, const std::string& key);

}  // namespace larkspan::agents
