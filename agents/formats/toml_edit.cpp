/*
 * Edits TOML as text, leaving every byte outside the edited definitions as it was. `toml_edit`
 * applies each edit in turn through `apply`, which re-scans the current text with
 * `toml_statements`. `apply` takes the path's definition from the edit's source: a value, whole
 * sections, or dotted keys set from outside them. It then either edits inside an inline table,
 * replaces an existing value in place, or removes every definition of the path and inserts the new
 * one. Pairs go under the deepest header of their own above them, and sections go where the
 * removed ones stood or after a sibling.
 */
#include "agents/formats/toml_edit.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "agents/formats/toml_scan.h"

namespace larkspan::agents {
namespace {

using Path = std::vector<std::string>;
using Kind = TomlStatement::Kind;
using Statements = std::vector<TomlStatement>;

// True when `prefix` leads `path`, equal paths included: [a] starts both [a, b] and [a].
bool starts_with(const Path& path, const Path& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Only a proper prefix counts: [a] is above [a, b] but not above [a].
bool strictly_above(const Path& above, const Path& path) {
  return above.size() < path.size() && starts_with(path, above);
}

// Table and array-of-tables headers are the statements that are not pairs; a section runs from one
// header to the next.
bool is_header(const TomlStatement& statement) { return statement.kind != Kind::pair; }

// A path that lies inside an inline value or an array of tables cannot be edited as text.
Result<void> check_reachable(const Statements& statements, const Path& path) {
  // A pair strictly above `path` holds it inside its value, as `a = { b = 1 }` holds [a, b].
  // `apply` handles that case through `inline_holder` before `remove_definition` or `insert_pair`
  // could meet it here. For `definition_in`, the error sends `apply` to `inline_value_text`.
  for (const auto& statement : statements) {
    if (!strictly_above(statement.path, path)) continue;
    if (statement.kind == Kind::pair && !statement.in_array) {
      return Error{"the key lies inside an inline value"};
    }
    if (statement.kind == Kind::array_table) return Error{"the key lies inside an array of tables"};
  }
  return ok();
}

bool blank_line_at(std::string_view text, std::size_t at) {
  // A last line with no newline after it is never blank here, so callers can step past a blank
  // line with find('\n') + 1 without running off the text.
  const auto newline = text.find('\n', at);
  if (newline == std::string_view::npos) return false;
  return text.substr(at, newline - at).find_first_not_of(" \t\r") == std::string_view::npos;
}

// Past the last pair of the section whose header is statements[i] (or past the header), and
// with `blank_lines` past the blank lines after it too.
std::size_t section_end(std::string_view text, const Statements& statements, std::size_t i,
                        bool blank_lines) {
  std::size_t end = statements[i].end;
  // The section ends at the next header, so its pairs are the statements in between.
  for (std::size_t j = i + 1; j < statements.size() && !is_header(statements[j]); ++j) {
    end = statements[j].end;
  }
  while (blank_lines && blank_line_at(text, end)) end = text.find('\n', end) + 1;
  return end;
}

// Every "\r\n" or lone "\n" becomes `newline`, so copied sections match the target's line endings;
// a lone "\r" is kept as it is.
std::string with_newlines(std::string_view text, std::string_view newline) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\r\n") {
      out += newline;
      ++i;
    } else if (text[i] == '\n') {
      out += newline;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each part is quoted as `toml_key` requires: parts a and x.y give a."x.y".
std::string dotted(const Path& key) {
  std::string out;
  for (const auto& part : key) {
    if (!out.empty()) out += '.';
    out += toml_key(part);
  }
  return out;
}

// The text with the definitions gone; `position` is the offset in that new text where the earliest
// removed section began, so new sections can go back in its place.
struct Removed {
  std::string text;
  std::optional<std::size_t> position;  // where the first of its sections stood
};

Result<Removed> remove_definition(std::string_view text, const Path& path) {
  auto statements = toml_statements(text);
  if (!statements) return statements.error();
  if (auto reachable = check_reachable(*statements, path); !reachable) return reachable.error();
  // Every statement at or below `path` is cut: a pair by its own span, and a header with its whole
  // section and the blank lines after it.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::optional<std::size_t> first_section;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const TomlStatement& statement = (*statements)[i];
    if (!starts_with(statement.path, path)) continue;
    if (is_header(statement)) {
      std::size_t begin = statement.begin;
      const std::size_t end = section_end(text, *statements, i, true);
      // A last section takes the blank lines before it along, so the text ends as it did.
      while (end == text.size() && begin > 0) {
        // When `begin` opens a line, rfind from begin - 2 steps over the newline just before it
        // and lands on the start of the line above; npos + 1 wraps to 0 when there is none.
        const std::size_t previous = begin < 2 ? 0 : text.rfind('\n', begin - 2) + 1;
        if (!blank_line_at(text, previous)) break;
        begin = previous;
      }
      if (!first_section) first_section = begin;
      spans.emplace_back(begin, end);
    } else {
      spans.emplace_back(statement.begin, statement.end);
    }
  }
  // The spans are sorted and merged. A pair inside a removed section lies within that section's
  // span and is skipped, and overlapping spans are cut only once.
  std::sort(spans.begin(), spans.end());
  Removed removed;
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    if (end <= copied) continue;
    const std::size_t from = std::max(begin, copied);
    removed.text.append(text.substr(copied, from - copied));
    // The position is measured in the output, after earlier cuts have shortened it.
    if (first_section && *first_section == begin) removed.position = removed.text.size();
    copied = end;
  }
  removed.text.append(text.substr(copied));
  return removed;
}

Result<std::string> insert_pair(std::string_view text, const Path& path, std::string_view value) {
  auto statements = toml_statements(text);
  if (!statements) return statements.error();
  if (auto reachable = check_reachable(*statements, path); !reachable) return reachable.error();
  // The deepest table above the key that has a header of its own; else the top level.
  std::optional<std::size_t> table;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const TomlStatement& statement = (*statements)[i];
    if (statement.kind != Kind::table || statement.in_array ||
        !strictly_above(statement.path, path)) {
      continue;
    }
    if (!table || statement.path.size() > (*statements)[*table].path.size()) table = i;
  }
  // With a table, the pair goes after the last pair of its section, or right after the header when
  // the section has none. With no table, it goes after the top-level pairs, before the first
  // header.
  std::size_t at = text.size();
  bool before_header = false;
  const std::size_t first = table ? *table + 1 : 0;
  if (table) at = (*statements)[*table].end;
  for (std::size_t j = first; j < statements->size(); ++j) {
    if (is_header((*statements)[j])) {
      // Only a file that opens with a header and has no top-level pairs gets the pair before that
      // header, followed by a blank line. An empty file gets it at its end.
      if (j == first && !table) {
        at = (*statements)[j].begin;
        before_header = true;
      }
      break;
    }
    at = (*statements)[j].end;
  }
  const std::string_view newline = toml_newline(text);
  // The key is written relative to its table: path [a, b, c] under header [a] gives the line b.c =
  // value.
  const Path key(
      path.begin() + static_cast<std::ptrdiff_t>(table ? (*statements)[*table].path.size() : 0),
      path.end());
  std::string line = dotted(key) + " = " + std::string(value) + std::string(newline);
  if (before_header) line += newline;
  std::string out(text.substr(0, at));
  // A text whose last line lacks a newline gets one, so the new pair starts on a line of its own.
  if (!out.empty() && !out.ends_with('\n')) out += newline;
  out += line;
  out += text.substr(at);
  return out;
}

Result<std::string> insert_sections(std::string_view text, const Path& path,
                                    std::string_view sections,
                                    std::optional<std::size_t> position) {
  std::size_t at = text.size();
  // `position` comes from `remove_definition`, so the sections return to where the old ones stood.
  if (position) {
    at = *position;
  } else if (path.size() > 1) {
    // After the last section of a sibling, when there is one.
    auto statements = toml_statements(text);
    if (!statements) return statements.error();
    const Path parent(path.begin(), path.end() - 1);
    for (std::size_t i = 0; i < statements->size(); ++i) {
      // Every header under the parent, the parent's own included, moves `at`, so the last such
      // section wins. For [a, b] after [a] and [a.c], the new sections follow the pairs of [a.c].
      if (is_header((*statements)[i]) && starts_with((*statements)[i].path, parent)) {
        at = section_end(text, *statements, i, false);
      }
    }
  }
  const std::string_view newline = toml_newline(text);
  const std::string blank_line = std::string(newline) + std::string(newline);
  std::string out(text.substr(0, at));
  if (!out.empty() && !out.ends_with('\n')) out += newline;
  // A blank line separates the sections from the text before them; the file's newline doubled and
  // a bare "\n\n" both count as one already there.
  if (!out.empty() && !out.ends_with(blank_line) && !(out.ends_with("\n\n"))) out += newline;
  out += sections;
  const std::string_view after = text.substr(at);
  // `sections` ends with a newline, so one more newline leaves a blank line before the following
  // text, unless that text already starts with one.
  if (!after.empty() && !blank_line_at(after, 0)) out += newline;
  out += after;
  return out;
}

// Our text's definition of a path: a `value` when the path is a key; otherwise the sections under
// it and the `loose` pairs, each with its full path and value text.
struct Definition {
  std::optional<std::string> value;                 // a key's value
  std::string sections;                             // a table's sections
  std::vector<std::pair<Path, std::string>> loose;  // its keys set from outside them
};

Result<Definition> definition_in(std::string_view source, const Path& path,
                                 std::string_view newline) {
  auto statements = toml_statements(source);
  if (!statements) return statements.error();
  if (auto reachable = check_reachable(*statements, path); !reachable) return reachable.error();
  Definition definition;
  std::vector<bool> covered(statements->size(), false);
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const TomlStatement& statement = (*statements)[i];
    // A pair at exactly `path` makes the path a key, and its value text is all that is taken.
    if (statement.kind == Kind::pair && !statement.in_array && statement.path == path) {
      definition.value = std::string(
          source.substr(statement.value_begin, statement.value_end - statement.value_begin));
      return definition;
    }
    if (!is_header(statement) || !starts_with(statement.path, path)) continue;
    const std::size_t end = section_end(source, *statements, i, false);
    // Sections are joined by a blank line, have their line endings converted to the target's, and
    // always end with a newline.
    if (!definition.sections.empty()) definition.sections += newline;
    definition.sections +=
        with_newlines(source.substr(statement.begin, end - statement.begin), newline);
    if (!definition.sections.ends_with('\n')) definition.sections += newline;
    // The pairs of a taken section travel with it and must not be taken again as loose pairs.
    for (std::size_t j = i + 1; j < statements->size() && !is_header((*statements)[j]); ++j) {
      covered[j] = true;
    }
  }
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const TomlStatement& statement = (*statements)[i];
    // A loose pair lies strictly below `path` but is set outside its sections. For example, `b.c =
    // 1` under header [a], for path [a, b], is inserted later by its full path [a, b, c].
    if (statement.kind == Kind::pair && !covered[i] && !statement.in_array &&
        strictly_above(path, statement.path)) {
      definition.loose.emplace_back(
          statement.path,
          source.substr(statement.value_begin, statement.value_end - statement.value_begin));
    }
  }
  if (definition.sections.empty() && definition.loose.empty()) {
    return Error{"the source does not define the key"};
  }
  return definition;
}

// The pair whose inline table holds `path` (strictly below it), when there is one.
std::optional<std::size_t> inline_holder(const Statements& statements, const Path& path) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const TomlStatement& statement = statements[i];
    if (statement.kind == Kind::pair && !statement.in_array && strictly_above(statement.path, path))
      return i;
  }
  return std::nullopt;
}

// `table` (an inline table's text) with the member at `path` set to `value`'s text, or with
// none gone. Members that stay keep their text; one set where it stood keeps its place.
Result<std::string> inline_edit(std::string_view table, const Path& path,
                                std::optional<std::string_view> value) {
  auto members = toml_inline_members(table);
  if (!members) return members.error();
  for (const TomlInlineMember& member : *members) {
    // A member above `path`, such as key [a] for path [a, b], holds it: the edit recurses into
    // that member's inline table, and the edited text replaces just that member's value.
    if (!strictly_above(member.key, path)) continue;
    const std::string_view inner =
        table.substr(member.value_begin, member.value_end - member.value_begin);
    if (!inner.starts_with('{')) return Error{"the key lies inside a value that is no table"};
    auto edited = inline_edit(
        inner, Path(path.begin() + static_cast<std::ptrdiff_t>(member.key.size()), path.end()),
        value);
    if (!edited) return edited;
    std::string out(table);
    out.replace(member.value_begin, member.value_end - member.value_begin, *edited);
    return out;
  }
  std::vector<std::string> kept;
  std::optional<std::size_t> replaced_at;
  for (const TomlInlineMember& member : *members) {
    // Every member at or below `path` goes. When a value is set and exactly one member matches,
    // and it sits at `path`, only its value text is replaced.
    if (starts_with(member.key, path)) {
      if (value && member.key == path && !replaced_at) {
        // Set where it stands.
        std::string out(table);
        out.replace(member.value_begin, member.value_end - member.value_begin, *value);
        if (std::count_if(members->begin(), members->end(), [&](const TomlInlineMember& other) {
              return starts_with(other.key, path);
            }) == 1) {
          return out;
        }
      }
      // A new member takes the place of the first one removed, or goes last when none was.
      if (!replaced_at) replaced_at = kept.size();
      continue;
    }
    kept.emplace_back(table.substr(member.begin, member.value_end - member.begin));
  }
  if (value) {
    std::string member = dotted(path) + " = " + std::string(*value);
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(replaced_at.value_or(kept.size())),
                std::move(member));
  }
  // The braces with the blanks inside them, and the separator the members had.
  std::string open = "{ ";
  std::string close = " }";
  std::string separator = ", ";
  // The layout is copied from the existing members: `open` runs up to the first, `close` from the
  // end of the last value, and `separator` lies between the first two. For example, "{ a = 1, b =
  // 2 }" with [a] removed gives "{ b = 2 }".
  if (!members->empty()) {
    open = std::string(table.substr(0, members->front().begin));
    const std::size_t last_end = members->back().value_end;
    close = std::string(table.substr(last_end));
    if (members->size() > 1) {
      separator = std::string(table.substr(members->front().value_end,
                                           (*members)[1].begin - members->front().value_end));
    }
  }
  // With no member left, the table is written as {}, whatever its layout was.
  if (kept.empty()) return std::string("{}");
  std::string out = open;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += separator;
    out += kept[i];
  }
  // A trailing comma after the last member stays with it.
  out += close;
  return out;
}

// The text of the value at `path` where it lies inside an inline table of `source`.
std::optional<std::string> inline_value_text(std::string_view source, const Path& path) {
  auto statements = toml_statements(source);
  if (!statements) return std::nullopt;
  auto holder = inline_holder(*statements, path);
  if (!holder) return std::nullopt;
  const TomlStatement& pair = (*statements)[*holder];
  std::string_view value = source.substr(pair.value_begin, pair.value_end - pair.value_begin);
  Path rest(path.begin() + static_cast<std::ptrdiff_t>(pair.path.size()), path.end());
  // Each step descends one inline table; when several members prefix the rest, the last one listed
  // is taken.
  while (!rest.empty()) {
    if (!value.starts_with('{')) return std::nullopt;
    auto members = toml_inline_members(value);
    if (!members) return std::nullopt;
    const TomlInlineMember* found = nullptr;
    for (const TomlInlineMember& member : *members) {
      if (starts_with(rest, member.key)) found = &member;
    }
    if (found == nullptr) return std::nullopt;
    value = value.substr(found->value_begin, found->value_end - found->value_begin);
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(found->key.size()));
  }
  return std::string(value);
}

Result<std::string> apply(std::string_view text, const TomlEdit& edit) {
  if (edit.path.empty()) return Error{"an edit has no path"};
  std::optional<Definition> definition;
  if (edit.source) {
    // Our definition is converted to the line endings that `toml_newline` finds in the target
    // text.
    auto found = definition_in(*edit.source, edit.path, toml_newline(text));
    if (found) {
      definition = std::move(*found);
    } else if (auto value = inline_value_text(*edit.source, edit.path)) {
      definition = Definition{.value = std::move(*value), .sections = {}, .loose = {}};
    } else {
      return found.error();
    }
  }
  {
    // A key inside an inline table is set or goes inside it.
    auto statements = toml_statements(text);
    if (!statements) return statements.error();
    // The target holds the path inside an inline value. Only a value can be set there, and a
    // removal drops the member from the table.
    if (auto holder = inline_holder(*statements, edit.path)) {
      const TomlStatement& pair = (*statements)[*holder];
      const std::string_view table =
          std::string_view(text).substr(pair.value_begin, pair.value_end - pair.value_begin);
      if (!table.starts_with('{')) return Error{"the key lies inside a value that is no table"};
      if (definition && !definition->value) {
        return Error{"a table of sections cannot go into an inline table"};
      }
      const Path rest(edit.path.begin() + static_cast<std::ptrdiff_t>(pair.path.size()),
                      edit.path.end());
      auto edited = inline_edit(
          table, rest,
          definition ? std::optional<std::string_view>(*definition->value) : std::nullopt);
      if (!edited) return edited;
      std::string out(text);
      out.replace(pair.value_begin, pair.value_end - pair.value_begin, *edited);
      return out;
    }
  }
  // A value over an existing pair replaces just the value span, so the key, the spacing and any
  // comment after it stay.
  if (definition && definition->value) {
    // A key that is there gets its new value where it stands, its comment kept.
    auto statements = toml_statements(text);
    if (!statements) return statements.error();
    for (const TomlStatement& statement : *statements) {
      if (statement.kind == Kind::pair && !statement.in_array && statement.path == edit.path) {
        std::string out(text);
        out.replace(statement.value_begin, statement.value_end - statement.value_begin,
                    *definition->value);
        return out;
      }
    }
  }
  // Otherwise every definition of the path is cut first (sections, dotted keys under it), and the
  // new definition is inserted into what remains.
  auto removed = remove_definition(text, edit.path);
  if (!removed) return removed.error();
  if (!definition) return std::move(removed->text);
  if (definition->value) return insert_pair(removed->text, edit.path, *definition->value);
  // Sections go back where the first removed section stood; loose pairs are then placed by
  // `insert_pair`, each under the deepest header above it.
  std::string out = std::move(removed->text);
  if (!definition->sections.empty()) {
    auto inserted = insert_sections(out, edit.path, definition->sections, removed->position);
    if (!inserted) return inserted.error();
    out = std::move(*inserted);
  }
  for (const auto& [path, value] : definition->loose) {
    auto inserted = insert_pair(out, path, value);
    if (!inserted) return inserted.error();
    out = std::move(*inserted);
  }
  return out;
}

}  // namespace

// Edits apply in order, each to the text the previous one left, so a later edit sees the earlier
// ones; the first failure ends the run with its error.
Result<std::string> toml_edit(std::string_view text, const std::vector<TomlEdit>& edits) {
  std::string out(text);
  for (const TomlEdit& edit : edits) {
    auto edited = apply(out, edit);
    if (!edited) return edited.error();
    out = std::move(*edited);
  }
  return out;
}

std::string toml_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// A key made only of ASCII letters, digits, '_' and '-' stays bare; any other key, the empty one
// included, is quoted, so a.b keeps its dot inside one key.
std::string toml_key(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(key) : toml_string(key);
}

}  // namespace larkspan::agents
