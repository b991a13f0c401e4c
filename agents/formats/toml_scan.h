#pragma once
// The statements of a TOML text, with where each lies: enough to edit the text in place. Values
// are skipped, not read (a TOML reader checks every edit); keys are decoded. Nested arrays and
// inline tables are skipped with a stack, not by recursion.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agents/result.h"

namespace larkspan::agents {

struct TomlStatement {
  enum class Kind { pair, table, array_table };
  Kind kind = Kind::pair;
  std::vector<std::string> path;  // the full path of the key or the table
  std::size_t key_depth = 0;      // pairs: how many parts of `path` the dotted key spells
  std::size_t begin = 0;          // the start of its first line
  std::size_t end = 0;            // past its last line's end (or the text's end)
  std::size_t value_begin = 0;    // pairs: the value's text
  std::size_t value_end = 0;
  bool in_array = false;  // inside an array of tables: its path names no single value
};

// Every key/value pair and table header in order, or why the text cannot be scanned.
Result<std::vector<TomlStatement>> toml_statements(std::string_view text);

// One member of an inline table: its key (the parts of a dotted key), and where its text (from
// the key to the value's end) and its value lie.
struct TomlInlineMember {
  std::vector<std::string> key;
  std::size_t begin = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

// The members of an inline table, in order; `text` is exactly its value ("{ ... }").
Result<std::vector<TomlInlineMember>> toml_inline_members(std::string_view text);

// The text's first line end, or "\n".
std::string_view toml_newline(std::string_view text);

}  // namespace larkspan::agents
