#include "agents/catalog/connection.h"

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agents/catalog/catalog.h"
#include "agents/catalog/settings.h"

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

std::optional<std::string> configured_base_url(std::string_view agent_id, std::string_view path,
                                               std::string_view text) {
  const std::string_view group = connection_group(agent_id);
  if (!tells_connection(agent_id, path)) return std::nullopt;
  if (group == "claude") {
    auto settings = parse_settings_json(text);
    if (!settings) return std::nullopt;
    auto env = settings->find("env");
    if (env == settings->end() || !env->is_object()) return std::nullopt;
    auto base = env->find("ANTHROPIC_BASE_URL");
    if (base == env->end() || !base->is_string()) return std::nullopt;
    return base->get<std::string>();
  }
  if (group == "gemini") return dotenv_value(text, "GOOGLE_GEMINI_BASE_URL");
  auto document = parse_toml(text);
  if (!document) return std::nullopt;
  if (group == "codex") {
    // The provider Codex uses; without one, its own.
    auto provider = toml_string_at(*document, "model_provider");
    const toml::value* providers = toml_child(*document, "model_providers");
    const toml::value* chosen = provider && providers ? toml_child(*providers, *provider) : nullptr;
    return chosen ? toml_string_at(*chosen, "base_url") : std::nullopt;
  }
  // Kimi: default_model names a [models.X], whose provider names a [providers.Y].
  auto model_name = toml_string_at(*document, "default_model");
  const toml::value* models = toml_child(*document, "models");
  const toml::value* model = model_name && models ? toml_child(*models, *model_name) : nullptr;
  auto provider_name = model ? toml_string_at(*model, "provider") : std::nullopt;
  const toml::value* providers = toml_child(*document, "providers");
  const toml::value* provider =
      provider_name && providers ? toml_child(*providers, *provider_name) : nullptr;
  return provider ? toml_string_at(*provider, "base_url") : std::nullopt;
}

std::optional<std::vector<std::string>> key_field(std::string_view agent_id,
                                                  std::string_view path) {
  const std::string_view group = connection_group(agent_id);
  const std::string_view name = file_name(path);
  if (group == "codex" && name == "auth.json") return std::vector<std::string>{"OPENAI_API_KEY"};
  if (group == "claude") return std::vector<std::string>{"env", "ANTHROPIC_AUTH_TOKEN"};
  if (group == "gemini" && name == ".env") return std::vector<std::string>{"GEMINI_API_KEY"};
  if (group == "kimi") return std::vector<std::string>{"providers", "larkspan", "api_key"};
  return std::nullopt;
}

Result<std::string> read_agent_file(platform::Platform& os, const std::string& path) {
  return os.read_small_file(path, max_agent_file_bytes);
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
