#include "agents/formats/settings_parse.h"

#include <algorithm>
#include <sstream>

#include "agents/formats/utf8.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

// TOML allows no control character but tab in a comment or a one-line string.
bool is_toml_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// Past the TOML string whose opening quote is at `at`. A one-line string ends at a control
// character too, where a reader stops with an error: the count never falls behind the reader.
std::size_t toml_string_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const bool escapes = quote == '"';
  const std::string triple(3, quote);
  if (text.substr(at, 3) == triple) {
    for (std::size_t i = at + 3; i < text.size(); ++i) {
      if (escapes && text[i] == '\\') {
        ++i;
      } else if (text.substr(i, 3) == triple) {
        i += 3;
        // Up to two more quotes belong to the content.
        for (int more = 0; more < 2 && i < text.size() && text[i] == quote; ++more) ++i;
        return i;
      }
    }
    return text.size();
  }
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_toml_control(text[i])) return i;
    if (text[i] == quote) return i + 1;
    if (escapes && text[i] == '\\' && i + 1 < text.size() && !is_toml_control(text[i + 1])) ++i;
  }
  return text.size();
}

// Past a table header (`[a.b]`, `[[a.b]]`) whose first bracket is at `at`; `parts` gets how
// deeply it may nest the keys below it: two levels a part, since each part may step into the
// last table of an array of tables.
std::size_t toml_header_end(std::string_view text, std::size_t at, std::size_t& parts) {
  const bool array = text.substr(at, 2) == "[[";
  parts = 2;
  for (std::size_t i = at + (array ? 2 : 1); i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = toml_string_end(text, i);
    } else if (c == ']') {
      return i + (array && text.substr(i, 2) == "]]" ? 2 : 1);
    } else if (is_toml_control(c)) {
      return i;  // no header: the reader stops here
    } else {
      if (c == '.') parts += 2;
      ++i;
    }
  }
  return text.size();
}

}  // namespace

TomlShape toml_shape(std::string_view text) {
  // Each open array or inline table, with what it adds (itself and the dotted key before it),
  // and its members so far (an empty one counts one).
  struct Level {
    char closer;
    std::size_t adds;
    std::size_t members;
  };
  std::vector<Level> open;
  std::size_t header = 0;     // how deeply the last table header may nest every key below it
  std::size_t enclosing = 0;  // what the open levels add
  std::size_t key_dots = 0;   // in the key being read, or the one whose value is being read
  bool at_key = true;         // a key comes next, not a value (dots in values are no nesting)
  bool line_start = true;     // only blanks so far on this line
  std::size_t deepest = 0;
  std::size_t widest = 0;
  const auto note = [&] { deepest = std::max(deepest, header + enclosing + key_dots); };
  // Past the limit the text is refused anyway, so the count (and the list of levels) stops.
  for (std::size_t i = 0; i < text.size() && deepest <= max_settings_depth;) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = toml_string_end(text, i);
      line_start = false;
      continue;
    }
    if (c == '#') {
      while (++i < text.size() && !is_toml_control(text[i])) {
      }
      continue;
    }
    if (c == '[' && open.empty() && line_start) {
      i = toml_header_end(text, i, header);
      key_dots = 0;
      at_key = line_start = false;
      note();
      continue;
    }
    switch (c) {
      case '\n':
        // Arrays may span lines; everywhere else a line end ends the key and its value.
        if (open.empty()) {
          at_key = true;
          key_dots = 0;
        }
        break;
      case '.':
        key_dots += at_key ? 1 : 0;
        note();
        break;
      case '=':
        at_key = false;
        break;
      case '[':
      case '{':
        open.push_back({c == '[' ? ']' : '}', key_dots + 1, 1});
        enclosing += key_dots + 1;
        widest = std::max<std::size_t>(widest, 1);
        key_dots = 0;
        at_key = c == '{';
        note();
        break;
      case ']':
      case '}':
        if (!open.empty()) {
          enclosing -= open.back().adds;
          open.pop_back();
        }
        key_dots = 0;
        at_key = false;
        break;
      case ',':
        key_dots = 0;
        at_key = !open.empty() && open.back().closer == '}';
        if (!open.empty()) widest = std::max(widest, ++open.back().members);
        break;
      default:
        break;
    }
    line_start = c == '\n' || (line_start && (c == ' ' || c == '\t' || c == '\r'));
    ++i;
  }
  return {deepest, widest};
}

bool toml_fits_reader(std::string_view text) {
  if (text.size() > max_toml_bytes) return false;
  // The reader walks past the end of a literal string that holds broken UTF-8.
  if (!is_valid_utf8(text)) return false;
  const TomlShape shape = toml_shape(text);
  return shape.nesting <= max_settings_depth && shape.widest <= max_toml_members;
}

std::optional<toml::value> parse_toml(std::string_view text) {
  // The reader recurses once per level, and so do copying, comparing and writing a document.
  if (!toml_fits_reader(text)) return std::nullopt;
  try {
    std::istringstream stream{std::string(text)};
    return toml::parse(stream, "config.toml");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<CommentedToml> parse_toml_with_comments(std::string_view text) {
  // The plain parse first: whatever it refuses is refused here too.
  if (!parse_toml(text)) return std::nullopt;
  try {
    std::istringstream stream{std::string(text)};
    return toml::parse<toml::preserve_comments, std::map, std::vector>(stream, "config.toml");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json> parse_settings_json(std::string_view text, std::size_t max_depth) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  // Copying, comparing and writing a parsed document recurse once per level. The reader counts
  // the levels itself as it opens them, so the count sees exactly what it sees (a NUL that ends
  // a `//` comment, for one), and stops at the first level too many.
  struct TooDeep {};
  const json::parser_callback_t guard = [max_depth](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_depth) throw TooDeep{};
    return true;
  };
  try {
    json parsed = json::parse(text, guard, false, true);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

const toml::value* toml_child(const toml::value& value, const std::string& key) {
  if (!value.is_table()) return nullptr;
  const auto& table = value.as_table();
  auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

std::optional<std::string> toml_string_at(const toml::value& value, const std::string& key) {
  const toml::value* child = toml_child(value, key);
  if (child == nullptr || !child->is_string()) return std::nullopt;
  return child->as_string().str;
}

}  // namespace larkspan::agents
