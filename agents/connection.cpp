#include "agents/connection.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "agents/catalog.h"
#include "agents/jsonc.h"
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

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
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

std::optional<toml::value> parse_toml(std::string_view text) {
  try {
    std::istringstream stream{std::string(text)};
    return toml::parse(stream, "config.toml");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json> parse_settings_json(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  // Copying, comparing and writing a parsed document recurse once per level.
  if (jsonc_nesting(text) > max_settings_depth) return std::nullopt;
  json parsed = json::parse(text, nullptr, false, true);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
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

std::optional<std::string> dotenv_value(std::string_view text, std::string_view name) {
  std::optional<std::string> value;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with("export ")) line = trim(line.substr(7));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != name) continue;
    std::string_view raw = trim(line.substr(equals + 1));
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
      raw = raw.substr(1, raw.size() - 2);
    } else if (auto comment = raw.find(" #"); comment != std::string_view::npos) {
      raw = trim(raw.substr(0, comment));
    }
    value = std::string(raw);
  }
  return value;
}

}  // namespace larkspan::agents
