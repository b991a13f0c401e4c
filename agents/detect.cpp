/*
 * Builds the JSON detection record for one agent. `detect` resolves the agent's paths and checks
 * whether its configuration exists. It then checks whether the current API key appears in that
 * file, or for Codex in auth.json, and lists evidence. Only for agents whose paths are on disk
 * does `add_configured_fields` add what the configuration says is connected. `detect_codex` is
 * separate: it probes PATH, the desktop candidates and the config file, and reports a fixed,
 * unavailable WSL block.
 */
#include "agents/detect.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <toml.hpp>

#include "agents/catalog.h"
#include "agents/connection.h"

namespace larkspan::agents {

using nlohmann::json;

// Decodes by lead byte and rejects truncated, overlong, surrogate or out-of-range sequences; for
// example C0 80 decodes to 0, below the two-byte minimum 0x80, so it fails.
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
    // A sequence cut off by the end of the text fails here, before any byte past the end is read.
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

namespace {

// The model ids of the domestic connection scene (the interface's profile set).
constexpr std::array<std::string_view, 15> domestic_models{
    "deepseek-flash-1017",
    "deepseek-flash",
    "deepseek-flash-free",
    "deepseek-v4-pro",
    "deepseek-v4-flash",
    "deepseek-v4-flash-free",
    "deepseek-v4-flash-vision-exp",
    "kimi-k3.1-pro",
    "kimi-k3",
    "glm-5.3",
    "glm-5.3-flash",
    "glm-5.3-flash-free",
    "qwen3.8-max",
    "qwen3.8-flash",
    "doubao-seed-2.1-pro",
};

// None when the document is not a table, the key is absent, or its value is not a string.
std::optional<std::string> toml_string_at(const toml::value& document, const std::string& key) {
  if (!document.is_table()) return std::nullopt;
  const auto& table = document.as_table();
  auto found = table.find(key);
  if (found == table.end() || !found->second.is_string()) return std::nullopt;
  return found->second.as_string().str;
}

bool uses_larkspan_provider(const toml::value& document) {
  // A missing or non-string key gives an empty optional, which never equals the engaged one.
  return toml_string_at(document, "model_provider") == std::optional<std::string>("larkspan");
}

// What the configuration says is connected: the model, and for Codex the connection scene.
void add_configured_fields(platform::Platform& os, std::string_view agent_id,
                           const std::string& config_path, bool config_exists, json& record) {
  const std::string_view id = catalog_id(agent_id);
  const bool codex = id == "codex-cli" || id == "codex-desktop";
  // authExists is true only when auth.json parses to an object with a non-empty string
  // OPENAI_API_KEY; with exceptions off, bad JSON parses to a discarded value, which is not an
  // object.
  if (codex) {
    bool auth_exists = false;
    if (auto auth = os.read_file(os.join(os.home_dir(), ".codex/auth.json")); auth) {
      json parsed = json::parse(*auth, nullptr, false);
      auth_exists = parsed.is_object() && parsed.contains("OPENAI_API_KEY") &&
                    parsed["OPENAI_API_KEY"].is_string() &&
                    !parsed["OPENAI_API_KEY"].get<std::string>().empty();
    }
    record["authExists"] = auth_exists;
  }
  // Only Codex, Kimi and Gemini read further; any other agent, or a missing file, stops here.
  if (!config_exists || (!codex && id != "kimi-cli" && id != "gemini-cli")) return;

  auto text = os.read_file(config_path);
  // An unreadable or non-UTF-8 configuration adds no fields.
  if (!text || !is_valid_utf8(*text)) return;
  // Gemini's file is read as JSON, and only a top-level string `model` is copied.
  if (id == "gemini-cli") {
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.contains("model") && parsed["model"].is_string()) {
      record["configuredModel"] = parsed["model"];
    }
    return;
  }
  // Text that `parse_toml` refuses, because it is invalid or too large, deep or wide, adds
  // nothing.
  auto document = parse_toml(*text);
  if (!document) return;
  auto model = toml_string_at(*document, "model");
  if (model) record["configuredModel"] = *model;
  if (!codex) return;
  // The scene is chosen by provider first, then model: with model_provider = "larkspan" and no
  // string `model`, the result is "pellora-gpt".
  if (!uses_larkspan_provider(*document)) {
    record["configuredScene"] = "openai-login";
  } else if (model && std::find(domestic_models.begin(), domestic_models.end(), *model) !=
                          domestic_models.end()) {
    record["configuredScene"] = "pellora-domestic";
  } else {
    record["configuredScene"] = "pellora-gpt";
  }
}

}  // namespace

json detect(platform::Platform& os, std::string_view agent_id, std::string_view current_api_key) {
  const AgentPaths paths = resolve_agent_paths(os, agent_id);
  const bool config_exists = paths.on_disk && os.exists(paths.config_path);

  // Plain substring search anywhere in the file's text; a file that is unreadable or not UTF-8
  // counts as no match.
  auto file_holds_key = [&](const std::string& path) {
    auto text = os.read_file(path);
    return text && is_valid_utf8(*text) && text->find(current_api_key) != std::string::npos;
  };
  bool key_matches = false;
  // The empty-key guard matters: finding an empty string would succeed at position 0 in every
  // file.
  if (config_exists && !current_api_key.empty()) {
    key_matches = file_holds_key(paths.config_path);
    // Codex keeps its key beside the configuration, in auth.json.
    const std::string_view id = catalog_id(agent_id);
    if (!key_matches && (id == "codex-cli" || id == "codex-desktop")) {
      key_matches = file_holds_key(os.join(os.home_dir(), ".codex/auth.json"));
    }
  }

  const std::string name = display_name(agent_id);
  // Presence on disk means a resolved executable path; a configuration alone makes the agent
  // available but adds no evidence.
  const bool found = paths.executable_path.has_value();
  json evidence = json::array();
  if (found) evidence.push_back(name + " found on disk");

  json record{
      {"agentId", std::string(agent_id)},
      {"agentName", name},
      {"available", found || config_exists},
      {"cliInstalled", found && !paths.is_desktop},
      {"configExists", config_exists},
      {"configPath", paths.config_path},
      {"desktopInstalled", found && paths.is_desktop},
      {"evidence", std::move(evidence)},
      {"installPath", found ? json(*paths.executable_path) : json(nullptr)},
      {"keyMatchesCurrentContext", key_matches},
      {"platform", os.name()},
  };
  // Agents whose paths are not on disk get no configured fields, not even authExists.
  if (paths.on_disk) {
    add_configured_fields(os, agent_id, paths.config_path, config_exists, record);
  }
  return record;
}

json detect_codex(platform::Platform& os) {
  const std::string home = os.home_dir();
  // The CLI counts as installed only when found on PATH, and the desktop app when any candidate
  // path exists.
  const bool cli = os.find_on_path("codex").has_value();
  bool desktop = false;
  for (const auto& candidate : codex_desktop_candidates(os)) {
    if (os.exists(candidate)) {
      desktop = true;
      break;
    }
  }
  const std::string config_path = os.join(home, ".codex/config.toml");
  const bool config_exists = os.exists(config_path);

  json evidence = json::array();
  if (cli) evidence.push_back("codex CLI found on PATH");
  if (desktop) evidence.push_back("Codex desktop app found");
  if (config_exists) evidence.push_back("Codex config found");

  return json{
      {"native",
       {
           {"available", cli || desktop || os.exists(config_path)},
           {"cliInstalled", cli},
           {"configExists", config_exists},
           {"configPath", config_path},
           {"desktopInstalled", desktop},
           {"evidence", std::move(evidence)},
       }},
      {"platform", os.name()},
      {"wsl",
       {{"available", false},
        {"configPath", nullptr},
        {"evidence", json::array()},
        {"home", nullptr}}},
  };
}

}  // namespace larkspan::agents
