#include "agents/connection.h"

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agents/catalog.h"
#include "agents/writers.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

std::string_view file_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool toml_string_is(const toml::value* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->as_string().str == expected;
}

bool same_root(std::string_view written, std::string_view service_root) {
  return !service_root.empty() && api_root(written) == service_root;
}

bool codex_config_is_ours(std::string_view text) {
  auto document = parse_toml(text);
  if (!document) return false;
  const toml::value* providers = toml_child(*document, "model_providers");
  return toml_string_is(toml_child(*document, "model_provider"), "larkspan") ||
         (providers != nullptr && toml_child(*providers, "larkspan") != nullptr);
}

bool claude_settings_are_ours(std::string_view text, std::string_view service_root) {
  auto parsed = parse_settings_json(text);
  if (!parsed) return false;
  const json& settings = *parsed;
  auto env = settings.find("env");
  if (env == settings.end() || !env->is_object()) return false;
  auto base = env->find("ANTHROPIC_BASE_URL");
  return base != env->end() && base->is_string() &&
         same_root(base->get<std::string>(), service_root);
}

bool gemini_env_is_ours(std::string_view text, std::string_view service_root) {
  auto base = dotenv_value(text, "GOOGLE_GEMINI_BASE_URL");
  return base && same_root(*base, service_root);
}

bool kimi_config_is_ours(std::string_view text) {
  auto document = parse_toml(text);
  if (!document) return false;
  const toml::value* providers = toml_child(*document, "providers");
  return providers != nullptr && toml_child(*providers, "larkspan") != nullptr;
}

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

std::vector<std::string> connection_files(platform::Platform& os, std::string_view agent_id) {
  const std::string_view id = catalog_id(agent_id);
  const std::string home = os.home_dir();
  if (id == "codex-cli" || id == "codex-desktop") {
    return {os.join(home, ".codex/config.toml"), os.join(home, ".codex/auth.json")};
  }
  if (id == "claude-cli" || id == "claude-desktop") return {os.join(home, ".claude/settings.json")};
  if (id == "gemini-cli") {
    return {os.join(home, ".gemini/settings.json"), os.join(home, ".gemini/.env")};
  }
  if (id == "kimi-cli") return {kimi_config_path(os)};
  return {};
}

std::string_view connection_group(std::string_view agent_id) {
  const std::string_view id = catalog_id(agent_id);
  if (id == "codex-cli" || id == "codex-desktop") return "codex";
  if (id == "claude-cli" || id == "claude-desktop") return "claude";
  if (id == "gemini-cli") return "gemini";
  if (id == "kimi-cli") return "kimi";
  return "";
}

bool tells_connection(std::string_view agent_id, std::string_view path) {
  const std::string_view group = connection_group(agent_id);
  const std::string_view name = file_name(path);
  if (group == "codex") return name == "config.toml";
  if (group == "gemini") return name == ".env";
  return group == "claude" || group == "kimi";
}

std::vector<std::vector<std::string>> larkspan_keys(std::string_view agent_id,
                                                    std::string_view path) {
  const std::string_view group = connection_group(agent_id);
  const std::string_view name = file_name(path);
  if (group == "codex" && name == "auth.json") return {{"OPENAI_API_KEY"}};
  if (group == "codex") {
    return {{"model_provider"}, {"model"}, {"review_model"}, {"model_providers", "larkspan"}};
  }
  if (group == "claude") {
    return {{"env", "ANTHROPIC_BASE_URL"},
            {"env", "ANTHROPIC_AUTH_TOKEN"},
            {"env", "ANTHROPIC_API_KEY"},
            {"env", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"}};
  }
  if (group == "gemini" && name == ".env") return {{"GEMINI_API_KEY"}, {"GOOGLE_GEMINI_BASE_URL"}};
  if (group == "gemini") return {{"security", "auth", "selectedType"}, {"model", "name"}};
  if (group == "kimi")
    return {{"default_model"}, {"providers", "larkspan"}, {"models", "larkspan"}};
  return {};
}

bool holds_larkspan_connection(std::string_view agent_id, std::string_view path,
                               std::string_view text, std::string_view service_root) {
  const std::string_view id = catalog_id(agent_id);
  const std::string_view name = file_name(path);
  if (id == "codex-cli" || id == "codex-desktop") {
    return name == "config.toml" && codex_config_is_ours(text);
  }
  if (id == "claude-cli" || id == "claude-desktop") {
    return claude_settings_are_ours(text, service_root);
  }
  if (id == "gemini-cli") return name == ".env" && gemini_env_is_ours(text, service_root);
  if (id == "kimi-cli") return kimi_config_is_ours(text);
  return false;
}

Result<std::string> read_agent_file(platform::Platform& os, const std::string& path) {
  return os.read_small_file(path, max_agent_file_bytes);
}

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

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = byte & 0x1Fu;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = byte & 0x0Fu;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = byte & 0x07u;
    } else {
      return false;
    }
    if (i + length > size) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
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

std::optional<std::string> kimi_default_model(const toml::value& document) {
  auto name = toml_string_at(document, "default_model");
  const toml::value* models = toml_child(document, "models");
  if (!name || models == nullptr) return std::nullopt;
  const toml::value* model = toml_child(*models, *name);
  if (model == nullptr) return std::nullopt;
  return toml_string_at(*model, "model");
}

}  // namespace larkspan::agents
