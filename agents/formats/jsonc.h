#pragma once
// Edits of JSON settings text that may hold `//` and `/* */` comments, as the agents' own
// settings files do. An edit changes only the bytes it has to: the user's comments, key order,
// layout and line ends stay where they were.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/result.h"

namespace larkspan::agents {

// One member to set: its keys from the top-level object down, and the string it gets.
struct JsoncAssignment {
  std::vector<std::string> path;  // not empty
  std::string value;
};

// The text with each assignment applied in turn:
// - an existing member gets the new value in place of its old one, whatever that was (of
//   duplicate keys, the last one, which JSON readers take);
// - a missing member is added after the last member of its object, with that member's
//   indentation and line end (or inside an empty object);
// - missing objects on the way are created, and a member on the way that is not an object is
//   replaced by one.
// Every other byte stays, a byte-order mark and trailing commas included. Fails when the text
// is not one JSON object (comments and trailing commas allowed) or an assignment has no path.
// The caller checks the result with a JSON reader: this is a text edit, not a parser.
Result<std::string> jsonc_set_strings(std::string_view text,
                                      const std::vector<JsoncAssignment>& assignments);

// One edit: the member at `path` gets `value`, a JSON value's text (as `jsonc_value_text` gives
// it, later lines indented from the member's line), or, with no value, goes (every member of
// that key, with its comma and, when it stands on lines of its own, those lines).
struct JsoncEdit {
  std::vector<std::string> path;  // not empty
  std::optional<std::string> value;
};

// The text with each edit made in turn, as `jsonc_set_strings` makes them; a member to remove
// that is not there is no error.
Result<std::string> jsonc_edit(std::string_view text, const std::vector<JsoncEdit>& edits);

// The text of the value at `path` of the top-level object (of duplicate keys, the last), with
// "\n" line ends and its later lines without the indentation of the member's line; none when
// there is no such member or the text is not one object.
std::optional<std::string> jsonc_value_text(std::string_view text,
                                            const std::vector<std::string>& path);

// How deeply arrays and objects nest in a JSON text with comments, up to where a JSON reader
// would stop (brackets in strings and comments do not count). Counted without recursion, so
// that a text too deep for the recursive JSON routines can be refused before it is parsed.
std::size_t jsonc_nesting(std::string_view text);

// The deepest nesting of arrays and objects a command may carry. Deeper input would exhaust
// the stack of the recursive JSON routines (copy, dump), so it is refused before parsing.
inline constexpr int max_json_depth = 64;

// Parses command JSON from the page or the command line without recursing on the input. Fails
// with "is not JSON" or "is nested deeper than 64 levels" (the caller names the text).
Result<nlohmann::json> parse_command_json(std::string_view text);

}  // namespace larkspan::agents
