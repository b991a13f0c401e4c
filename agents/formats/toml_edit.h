#pragma once
// Edits of TOML text that change only what they must: the user's comments, order, layout and
// line ends stay. A key is set where it stands, or added to the end of the table it belongs
// to; a table is copied whole (its sections, comments included) from another TOML text, in
// place of the one it replaces or after its siblings.
//
// A key inside an inline table is set, added or removed inside it, the other members keeping
// their text; its value may come from an inline table of the source too.
//
// This is a text edit, not a parser: the caller checks the result with a TOML reader. Edits
// that would have to reach into an array of tables, or put a table's sections into an inline
// table, fail instead.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/result.h"

namespace larkspan::agents {

// One edit: the key or table at `path` takes the definition it has in `source`, a TOML text
// (a key's value, or a table's sections); with no source, it goes.
struct TomlEdit {
  std::vector<std::string> path;  // not empty
  std::optional<std::string_view> source;
};

Result<std::string> toml_edit(std::string_view text, const std::vector<TomlEdit>& edits);

// A TOML basic string, quotes included, that no value can break out of.
std::string toml_string(std::string_view value);

// A key as TOML spells it: bare where it can be, else a basic string.
std::string toml_key(std::string_view key);

}  // namespace larkspan::agents
