#include "agents/catalog/detect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <toml.hpp>

#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"
#include "agents/catalog/settings.h"
#include "agents/formats/utf8.h"

namespace larkspan::agents {

using nlohmann::json;

namespace {

using platform::FileStatus;
using platform::Platform;

// ---- what the configuration says ----------------------------------------------------------

struct ConnectionTexts {
  // The readable (UTF-8) text of each file, by position in `connection_files`; none for a file
  // that is missing or unreadable.
  std::vector<std::optional<std::string>> texts;
  // Files that are there but cannot be read: a FIFO or a device in their place, a huge file, a
  // file the user may not read. Connecting and disconnecting refuse them.
  std::vector<std::string> unreadable;
};

ConnectionTexts read_connection_files(Platform& os, const std::vector<std::string>& files) {
  ConnectionTexts read;
  for (const auto& path : files) {
    auto text = read_agent_file(os, path);
    if (!text) {
      auto status = os.file_status(path);
      if (!status || *status) read.unreadable.push_back(path);
    }
    if (text && is_valid_utf8(*text)) {
      read.texts.emplace_back(std::move(*text));
    } else {
      read.texts.emplace_back();
    }
  }
  return read;
}

std::optional<std::string> json_string_at(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The key in the one field this program writes it to: Codex auth.json OPENAI_API_KEY, Claude
// env.ANTHROPIC_AUTH_TOKEN, Gemini .env GEMINI_API_KEY, Kimi providers.larkspan.api_key.
std::optional<std::string> stored_key(std::string_view id,
                                      const std::vector<std::optional<std::string>>& texts) {
  const bool codex = id == "codex-cli" || id == "codex-desktop";
  // Codex and Gemini keep the key in their second file.
  const std::optional<std::string>& text = codex || id == "gemini-cli" ? texts[1] : texts[0];
  if (!text) return std::nullopt;
  if (codex) {
    auto auth = parse_settings_json(*text);
    return auth ? json_string_at(*auth, "OPENAI_API_KEY") : std::nullopt;
  }
  if (id == "gemini-cli") return dotenv_value(*text, "GEMINI_API_KEY");
  if (id == "kimi-cli") {
    auto document = parse_toml(*text);
    const toml::value* providers = document ? toml_child(*document, "providers") : nullptr;
    const toml::value* ours = providers ? toml_child(*providers, "larkspan") : nullptr;
    return ours ? toml_string_at(*ours, "api_key") : std::nullopt;
  }
  auto settings = parse_settings_json(*text);
  if (!settings || !settings->contains("env") || !(*settings)["env"].is_object()) {
    return std::nullopt;
  }
  return json_string_at((*settings)["env"], "ANTHROPIC_AUTH_TOKEN");
}

// The model, and for Codex the connection scene and whether its key file holds a key.
void add_configured_fields(std::string_view id, bool config_exists,
                           const std::vector<std::optional<std::string>>& texts, json& record) {
  const bool codex = id == "codex-cli" || id == "codex-desktop";
  if (codex) {
    auto auth = texts[1] ? parse_settings_json(*texts[1]) : std::nullopt;
    auto key = auth ? json_string_at(*auth, "OPENAI_API_KEY") : std::nullopt;
    record["authExists"] = key && !key->empty();
  }
  if (!config_exists || !texts[0]) return;
  if (id == "gemini-cli") {
    // Gemini CLI takes an object: {"model": {"name": ...}}.
    auto settings = parse_settings_json(*texts[0]);
    if (!settings || !settings->contains("model") || !(*settings)["model"].is_object()) return;
    if (auto name = json_string_at((*settings)["model"], "name")) record["configuredModel"] = *name;
    return;
  }
  if (!codex && id != "kimi-cli") return;
  auto document = parse_toml(*texts[0]);
  if (!document) return;
  if (id == "kimi-cli") {
    if (auto model = kimi_default_model(*document)) record["configuredModel"] = *model;
    return;
  }
  auto model = toml_string_at(*document, "model");
  if (model) record["configuredModel"] = *model;
  const auto domestic = domestic_scene_models();
  if (toml_string_at(*document, "model_provider") != "larkspan") {
    record["configuredScene"] = "openai-login";
  } else if (model && std::find(domestic.begin(), domestic.end(), *model) != domestic.end()) {
    record["configuredScene"] = "pellora-domestic";
  } else {
    record["configuredScene"] = "pellora-gpt";
  }
}

// ---- versions, from the files the installer left beside the program -------------------

// A package manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t max_manifest_bytes = 1 << 20;

bool plausible_version(std::string_view version) {
  if (version.empty() || version.size() > 64 || version.front() < '0' || version.front() > '9') {
    return false;
  }
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+' || c == '_';
  });
}

bool same_ascii_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string folder_of(Platform& os, const std::string& path) { return os.split(path).folder; }
std::string name_of(Platform& os, const std::string& path) { return os.split(path).name; }

// The version in an npm package manifest, when the package is the expected one.
std::optional<std::string> npm_manifest_version(Platform& os, const std::string& manifest,
                                                std::string_view package) {
  auto text = os.read_small_file(manifest, max_manifest_bytes);
  if (!text) return std::nullopt;
  json parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_object() || json_string_at(parsed, "name") != package) return std::nullopt;
  auto version = json_string_at(parsed, "version");
  if (!version || !plausible_version(*version)) return std::nullopt;
  return version;
}

// npm links the program into the package (bin/x.js, dist/index.js, cli.js): the manifest is a
// few folders up from the link's target. On Windows npm leaves a command shim in its prefix
// folder instead, with the package under node_modules beside it.
std::optional<std::string> npm_version(Platform& os, const std::string& program,
                                       const std::string& target, std::string_view package) {
  std::string folder = folder_of(os, target);
  for (int level = 0; level < 3 && !folder.empty(); ++level) {
    if (auto version = npm_manifest_version(os, os.join(folder, "package.json"), package)) {
      return version;
    }
    std::string parent = folder_of(os, folder);
    if (parent == folder) break;
    folder = std::move(parent);
  }
  const std::string beside = folder_of(os, program);
  if (beside.empty()) return std::nullopt;
  return npm_manifest_version(
      os, os.join(beside, "node_modules/" + std::string(package) + "/package.json"), package);
}

// Claude Code's own installer links the program to claude/versions/<version>.
std::optional<std::string> claude_native_version(Platform& os, const std::string& target) {
  const std::string versions = folder_of(os, target);
  if (!same_ascii_name(name_of(os, versions), "versions") ||
      !same_ascii_name(name_of(os, folder_of(os, versions)), "claude")) {
    return std::nullopt;
  }
  std::string version = name_of(os, target);
  if (version.size() > 4 && same_ascii_name(version.substr(version.size() - 4), ".exe")) {
    version.resize(version.size() - 4);
  }
  if (!plausible_version(version)) return std::nullopt;
  return version;
}

// A uv or pipx tool links the program into its own environment (ENV/bin/x); the wheel's
// metadata folder in site-packages is named <distribution>-<version>.dist-info.
std::optional<std::string> python_tool_version(Platform& os, const std::string& target,
                                               std::string_view distribution) {
  const std::string bin = folder_of(os, target);
  const std::string bin_name = name_of(os, bin);
  if (!same_ascii_name(bin_name, "bin") && !same_ascii_name(bin_name, "Scripts")) {
    return std::nullopt;
  }
  const std::string environment = folder_of(os, bin);
  std::vector<std::string> site_packages{os.join(environment, "Lib/site-packages")};
  if (auto lib = os.list_directory(os.join(environment, "lib"))) {
    for (const auto& entry : *lib) {
      if (entry.starts_with("python")) {
        site_packages.push_back(os.join(environment, "lib/" + entry + "/site-packages"));
      }
    }
  }
  const std::string prefix = std::string(distribution) + "-";
  constexpr std::string_view suffix = ".dist-info";
  for (const auto& folder : site_packages) {
    auto entries = os.list_directory(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.size() <= prefix.size() + suffix.size() ||
          !same_ascii_name(entry.substr(0, prefix.size()), prefix) || !entry.ends_with(suffix)) {
        continue;
      }
      std::string version =
          entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
      if (plausible_version(version)) return version;
    }
  }
  return std::nullopt;
}

std::optional<std::string> cli_version(Platform& os, std::string_view id,
                                       const std::string& program) {
  const std::string target = os.resolve_links(program).value_or(program);
  if (id == "codex-cli") return npm_version(os, program, target, "@openai/codex");
  if (id == "gemini-cli") return npm_version(os, program, target, "@google/gemini-cli");
  if (id == "claude-cli") {
    if (auto version = claude_native_version(os, target)) return version;
    return npm_version(os, program, target, "@anthropic-ai/claude-code");
  }
  if (id == "kimi-cli") return python_tool_version(os, target, "kimi_cli");
  return std::nullopt;
}

// A program's version is read once per file: again only when the program path leads to
// another file, or the same one changed (an upgrade). Finding the version means resolving links
// and opening manifests, many times the cost of the rest of `detect`. A file changed within the
// last second is read every time: a file put in its place within the same clock tick can carry
// the same identity.
std::optional<std::string> cached_cli_version(Platform& os, std::string_view id,
                                              const std::string& program) {
  struct Entry {
    FileStatus file;
    std::optional<std::string> version;
  };
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, Entry> cache;
  const auto status = os.file_status(program);
  constexpr std::int64_t settled_ns = 1'000'000'000;
  if (!status || !*status || ((*status)->file_id == 0 && (*status)->changed_ns == 0) ||
      (*status)->changed_ns > os.unix_time() * 1'000'000'000 - settled_ns) {
    return cli_version(os, id, program);
  }
  const FileStatus& file = **status;
  auto same = [&file](const FileStatus& known) {
    return known.file_id == file.file_id && known.changed_ns == file.changed_ns &&
           known.size == file.size;
  };
  const std::pair<std::string, std::string> key(std::string(id), program);
  {
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end() && same(found->second.file)) {
      return found->second.version;
    }
  }
  auto version = cli_version(os, id, program);
  std::lock_guard lock(mutex);
  cache[key] = Entry{file, version};
  return version;
}

// ---- environment ---------------------------------------------------------------------------

struct WatchedVariable {
  std::string_view name;
  bool secret;
};

constexpr std::array<WatchedVariable, 3> gemini_variables{{
    {"GEMINI_API_KEY", true},
    {"GOOGLE_API_KEY", true},
    {"GOOGLE_GEMINI_BASE_URL", false},
}};
constexpr std::array<WatchedVariable, 3> kimi_variables{{
    {"KIMI_BASE_URL", false},
    {"KIMI_API_KEY", true},
    {"KIMI_MODEL_NAME", false},
}};

// A key is never shown whole: its first four characters, when it is long enough for that to
// give nothing away, then an ellipsis.
std::string masked(std::string_view value) {
  if (value.empty()) return "";
  constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  const bool printable_head =
      value.size() >= 12 &&
      std::all_of(value.begin(), value.begin() + 4, [](char c) { return c > 0x20 && c < 0x7F; });
  return (printable_head ? std::string(value.substr(0, 4)) : std::string()) + std::string(ellipsis);
}

}  // namespace

bool is_service_key(std::string_view key) {
  if (!key.starts_with("sk-")) return false;
  key.remove_prefix(3);
  return key.size() >= 20 && key.size() <= 200 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

json detect(Platform& os, std::string_view agent_id, std::string_view current_api_key,
            std::string_view service_url) {
  const AgentPaths paths = resolve_agent_paths(os, agent_id);
  const std::string_view id = catalog_id(agent_id);
  const bool known = is_catalog_id(agent_id);
  const bool config_exists = paths.on_disk && os.exists(paths.config_path);

  // Only what this program writes is looked at, and only for the agents it knows: an id
  // outside the catalog names no file of ours.
  const std::vector<std::string> files =
      known ? connection_files(os, agent_id) : std::vector<std::string>();
  const auto [texts, unreadable] = read_connection_files(os, files);
  const std::string service_root = api_root(service_url);
  bool configured_for_larkspan = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (texts[i] && holds_larkspan_connection(id, files[i], *texts[i], service_root)) {
      configured_for_larkspan = true;
    }
  }
  // A whole key, compared for equality: a text or prefix guess can learn nothing.
  const bool key_matches = known && config_exists && is_service_key(current_api_key) &&
                           stored_key(id, texts) == current_api_key;

  const std::string name = display_name(agent_id);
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
      {"configuredForLarkspan", configured_for_larkspan},
      {"desktopInstalled", found && paths.is_desktop},
      {"evidence", std::move(evidence)},
      {"installPath", found ? json(*paths.executable_path) : json(nullptr)},
      {"keyMatchesCurrentContext", key_matches},
      {"platform", os.name()},
  };
  if (!known) return record;
  if (!unreadable.empty()) record["unreadableFiles"] = unreadable;
  add_configured_fields(id, config_exists, texts, record);
  if (found && paths.is_desktop) {
    if (auto version = os.program_version(*paths.executable_path)) {
      record["desktopVersion"] = *version;
    }
  } else if (found) {
    if (auto version = cached_cli_version(os, id, *paths.executable_path)) {
      record["cliVersion"] = *version;
    }
  }
  return record;
}

namespace {

std::span<const WatchedVariable> watched_variables(std::string_view agent_id) {
  const std::string_view id = catalog_id(agent_id);
  if (id == "gemini-cli") return gemini_variables;
  if (id == "kimi-cli") return kimi_variables;
  return {};
}

}  // namespace

std::vector<std::string> agent_keys(Platform& os, std::string_view agent_id) {
  std::vector<std::string> keys;
  if (!is_catalog_id(agent_id)) return keys;
  const auto texts = read_connection_files(os, connection_files(os, agent_id)).texts;
  if (auto key = stored_key(catalog_id(agent_id), texts); key && !key->empty()) {
    keys.push_back(std::move(*key));
  }
  for (const auto& variable : watched_variables(agent_id)) {
    if (!variable.secret) continue;
    if (auto value = os.environment_variable(variable.name); value && !value->empty()) {
      keys.push_back(std::move(*value));
    }
  }
  return keys;
}

json env_conflicts(Platform& os, std::string_view agent_id) {
  const std::span<const WatchedVariable> watched = watched_variables(agent_id);
  json conflicts = json::array();
  auto add = [&](const WatchedVariable& variable, const std::string& source,
                 const std::string& value) {
    conflicts.push_back({{"sourcePath", source},
                         {"varName", std::string(variable.name)},
                         {"varValue", variable.secret ? masked(value) : value}});
  };
  for (const auto& variable : watched) {
    if (auto value = os.environment_variable(variable.name)) {
      add(variable, "Process Environment", *value);
    }
    for (const auto& stored : os.stored_environment_variable(variable.name)) {
      add(variable, stored.source, stored.value);
    }
  }
  return conflicts;
}

std::vector<WatchPlace> watch_places(Platform& os) {
  std::vector<WatchPlace> places;
  for (const std::string_view id : catalog_ids()) {
    const auto add = [&](const std::string& path) {
      auto parts = os.split(path);
      places.push_back({std::string(id), std::move(parts.folder), std::move(parts.name), false});
    };
    for (const auto& file : connection_files(os, id)) {
      add(file);
      if (auto real = os.resolve_links(file); real && *real != file) add(*real);
    }
    for (auto& program : program_places(os, id)) {
      places.push_back({std::string(id), std::move(program.folder), std::move(program.name),
                        program.any_extension});
    }
  }
  return places;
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
