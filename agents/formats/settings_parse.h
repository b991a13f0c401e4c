#pragma once
// Settings texts read within bounds: agents' files belong to other programs, so a text is
// measured before a recursive reader may see it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml.hpp>

namespace larkspan::agents {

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

// The table at `key` of a TOML table, or null.
const toml::value* toml_child(const toml::value& value, const std::string& key);
// The string at `key` of a TOML table, or none.
std::optional<std::string> toml_string_at(const toml::value& value, const std::string& key);

}  // namespace larkspan::agents
