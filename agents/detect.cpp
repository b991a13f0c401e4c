#include "agents/detect.h"

#include <string>

#include "agents/catalog.h"

namespace larkspan::agents {

using nlohmann::json;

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

json detect(platform::Platform& os, std::string_view agent_id, std::string_view current_api_key) {
  const AgentPaths paths = resolve_agent_paths(os, agent_id);
  const bool config_exists = paths.on_disk && os.exists(paths.config_path);

  bool key_matches = false;
  if (config_exists && !current_api_key.empty()) {
    auto text = os.read_file(paths.config_path);
    key_matches = text && is_valid_utf8(*text) && text->find(current_api_key) != std::string::npos;
  }

  const std::string name = display_name(agent_id);
  const bool found = paths.executable_path.has_value();
  json evidence = json::array();
  if (found) evidence.push_back(name + " found on disk");

  return json{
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
}

json detect_codex(platform::Platform& os) {
  const std::string home = os.home_dir();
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
