#pragma once
// Dotenv files as the agents read them: `NAME=value` or `export NAME=value` lines, values bare
// (a " #" starts a comment) or in matching quotes, the last assignment of a name winning.
// Edits change whole assignment lines; every other byte stays, a byte-order mark included.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/result.h"

namespace larkspan::agents {

struct DotenvAssignment {
  std::string name;
  std::string value;
  std::size_t begin = 0;  // where its line starts
  std::size_t end = 0;    // past its line end
};

std::vector<DotenvAssignment> dotenv_assignments(std::string_view text);

// Every name with the value it gets.
std::map<std::string, std::string> dotenv_entries(std::string_view text);

// The value of NAME, or none.
std::optional<std::string> dotenv_value(std::string_view text, std::string_view name);

// The line that gives NAME its value, without its line end, or none.
std::optional<std::string> dotenv_line(std::string_view text, std::string_view name);

// One edit: every assignment of `name` becomes `line` where it stands (a missing name is added
// at the end), or, with no line, every assignment of it goes.
struct DotenvEdit {
  std::string name;
  std::optional<std::string> line;
};
std::string dotenv_edit(std::string_view text, const std::vector<DotenvEdit>& edits);

// A value as written after "NAME=" so that it reads back exactly (bare, or quoted when it must
// be); fails for a value no quoting reads back.
Result<std::string> dotenv_literal(std::string_view name, std::string_view value);

}  // namespace larkspan::agents
