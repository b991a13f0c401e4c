#include "agents/writers.h"

#include <cstdio>

#include "agents/backup.h"
#include "agents/catalog.h"
#include "agents/detect.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;

std::string json_string(std::string_view value) {
  return json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string pretty(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

// The user's settings as an object; anything unreadable or not an object starts empty.
json settings_object(std::string_view existing) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (existing.starts_with(bom) || !is_valid_utf8(existing)) return json::object();
  json parsed = json::parse(existing, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

enum class Writer { codex, claude, gemini, kimi, none };

Writer writer_for(std::string_view agent_id) {
  std::string_view id = catalog_id(agent_id);
  if (id == "codex-cli" || id == "codex-desktop") return Writer::codex;
  if (id == "claude-cli" || id == "claude-desktop") return Writer::claude;
  if (id == "gemini-cli") return Writer::gemini;
  if (id == "kimi-cli") return Writer::kimi;
  return Writer::none;
}

std::string read_or_empty_object(platform::Platform& os, const std::string& path) {
  auto text = os.read_file(path);
  return text ? *text : std::string("{}");
}

}  // namespace

std::string api_root(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  while (base_url.ends_with("/v1")) base_url.remove_suffix(3);
  return std::string(base_url);
}

std::string toml_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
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

std::string codex_auth_text(std::string_view api_key) {
  return "{\n  \"OPENAI_API_KEY\": " + json_string(api_key) + "\n}";
}

std::string codex_config_text(std::string_view model, std::string_view root) {
  const std::string quoted_model = toml_string(model);
  return "model_provider = \"larkspan\"\n"
         "model = " +
         quoted_model +
         "\n"
         "review_model = " +
         quoted_model +
         "\n"
         "\n"
         "[model_providers.larkspan]\n"
         "name = \"Larkspan\"\n"
         "base_url = " +
         toml_string(std::string(root) + "/v1") +
         "\n"
         "wire_api = \"responses\"\n"
         "requires_openai_auth = true\n";
}

std::string kimi_config_text(std::string_view root, std::string_view api_key,
                             std::string_view model) {
  return "base_url = " + toml_string(std::string(root) + "/v1") + "\n" +
         "api_key = " + toml_string(api_key) + "\n" + "model = " + toml_string(model) + "\n";
}

std::string claude_settings_text(std::string_view existing, std::string_view root,
                                 std::string_view api_key) {
  json settings = settings_object(existing);
  if (!settings.contains("env") || !settings["env"].is_object()) settings["env"] = json::object();
  json& env = settings["env"];
  env["ANTHROPIC_BASE_URL"] = std::string(root);
  env["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
  env["ANTHROPIC_API_KEY"] = "";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  return pretty(settings);
}

std::string gemini_settings_text(std::string_view existing, std::string_view root,
                                 std::string_view api_key, std::string_view model) {
  json settings = settings_object(existing);
  settings["apiBaseUrl"] = std::string(root);
  settings["apiKey"] = std::string(api_key);
  settings["model"] = std::string(model);
  return pretty(settings);
}

Result<json> install(platform::Platform& os, const InstallRequest& request) {
  const std::string root = api_root(request.model_api_base_url);
  const AgentPaths paths = resolve_agent_paths(os, request.agent_id);
  const Writer writer = writer_for(request.agent_id);
  if (writer == Writer::none) return Error{"unsupported agent: " + request.agent_id};

  std::string text;
  FileAccess access = FileAccess::private_to_user;
  switch (writer) {
    case Writer::codex: {
      const std::string auth = os.join(os.home_dir(), ".codex/auth.json");
      // As before, a failed key file does not stop the install.
      (void)write_with_backup(os, auth, codex_auth_text(request.api_key),
                              FileAccess::private_to_user, {request.agent_id, root});
      text = codex_config_text(request.model, root);
      access = FileAccess::standard;  // the key lives in auth.json, not here
      break;
    }
    case Writer::claude:
      text =
          claude_settings_text(read_or_empty_object(os, paths.config_path), root, request.api_key);
      break;
    case Writer::gemini:
      text = gemini_settings_text(read_or_empty_object(os, paths.config_path), root,
                                  request.api_key, request.model);
      break;
    case Writer::kimi:
      text = kimi_config_text(root, request.api_key, request.model);
      break;
    case Writer::none:
      break;
  }

  auto written = write_with_backup(os, paths.config_path, text, access, {request.agent_id, root});
  if (!written) return written.error();
  const auto& backup = *written;
  return json{
      {"agentId", request.agent_id},
      {"apiBaseUrl", root + "/v1"},
      {"backupPath", backup ? json(*backup) : json(nullptr)},
      {"catalogApplied", nullptr},
      {"catalogErrorStage", nullptr},
      {"configPath", paths.config_path},
      {"envPersistence", json::array({paths.config_path})},
      {"ok", true},
  };
}

}  // namespace larkspan::agents
