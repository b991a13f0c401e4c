#include "agents/catalog/connection.h"

#include "agents/catalog/catalog.h"

namespace larkspan::agents {
namespace {

std::string_view file_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The rules of the connection's file that `path` names, by its name; a name the connection
// does not know takes the main file's (a file recorded under another name, such as a link's
// target).
const ConnectionFileSpec* file_spec(std::string_view agent_id, std::string_view path) {
  const ConnectionSpec* connection = connection_of(agent_id);
  if (connection == nullptr || connection->files.empty()) return nullptr;
  const std::string_view name = file_name(path);
  for (const auto& file : connection->files) {
    if (file_name(file.path) == name) return &file;
  }
  return &connection->files.front();
}

}  // namespace

const ConnectionSpec* connection_of(std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  return spec == nullptr ? nullptr : spec->connection;
}

std::vector<std::string> connection_files(platform::Platform& os, std::string_view agent_id) {
  std::vector<std::string> files;
  if (const ConnectionSpec* connection = connection_of(agent_id)) {
    for (const auto& file : connection->files) files.push_back(connection_file_path(os, file));
  }
  return files;
}

std::string_view connection_group(std::string_view agent_id) {
  const ConnectionSpec* connection = connection_of(agent_id);
  return connection == nullptr ? std::string_view() : connection->group;
}

bool tells_connection(std::string_view agent_id, std::string_view path) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  return file != nullptr && !file->marks.empty();
}

std::vector<std::vector<std::string>> larkspan_keys(std::string_view agent_id,
                                                    std::string_view path) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  return file == nullptr ? std::vector<std::vector<std::string>>() : file->ours;
}

bool holds_larkspan_connection(std::string_view agent_id, std::string_view path,
                               std::string_view text, std::string_view service_root) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  return file != nullptr && has_mark(format_of(file->path), text, file->marks, service_root);
}

bool holds_our_values(std::string_view agent_id, std::string_view path, std::string_view text,
                      const Written& written, const std::vector<KeyPath>& ours,
                      std::string_view users, const Hasher& hash) {
  if (!written.snapshot) return false;
  const DocumentFormat format = format_of(path);
  auto now = parse_document(format, text);
  if (!now) return false;
  const auto own = parse_document(format, users);
  const std::vector<KeyPath> keys = ours.empty() ? larkspan_keys(agent_id, path) : ours;
  return std::any_of(keys.begin(), keys.end(), [&](const KeyPath& key) {
    const Tree* value = tree_at(*now, key);
    if (value == nullptr ||
        !same_as_snapshot(tree_at(*written.snapshot, key), value, written.salt, hash)) {
      return false;
    }
    const Tree* theirs = own ? tree_at(*own, key) : nullptr;
    return theirs == nullptr || !(*theirs == *value);
  });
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

}  // namespace larkspan::agents
