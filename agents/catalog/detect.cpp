#include "agents/catalog/detect.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  FileTexts texts;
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

// The key in the one field this program writes it to.
std::optional<std::string> stored_key(const ConnectionSpec& connection, const FileTexts& texts) {
  return value_in(connection, texts, connection.stored_key);
}

// The model, and the connection's own further fields.
void add_configured_fields(const ConnectionSpec& connection, bool config_exists,
                           const FileTexts& texts, json& record) {
  if (connection.describe != nullptr) connection.describe(texts, config_exists, record);
  if (!config_exists || texts.empty() || !texts[0]) return;
  std::optional<std::string> model;
  if (connection.find_model != nullptr) {
    model = connection.find_model(texts);
  } else if (connection.model) {
    model = value_in(connection, texts, *connection.model);
  }
  if (model) record["configuredModel"] = *model;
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

// A native installer links the program to <tool>/versions/<version>.
std::optional<std::string> versions_folder_version(Platform& os, const std::string& target,
                                                   std::string_view tool) {
  const std::string versions = folder_of(os, target);
  if (!same_ascii_name(name_of(os, versions), "versions") ||
      !same_ascii_name(name_of(os, folder_of(os, versions)), tool)) {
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

std::optional<std::string> cli_version(Platform& os, const AgentSpec& spec,
                                       const std::string& program) {
  const std::string target = os.resolve_links(program).value_or(program);
  for (const VersionSource& source : spec.versions) {
    std::optional<std::string> version;
    switch (source.kind) {
      case VersionSource::Kind::npm_package:
        version = npm_version(os, program, target, source.name);
        break;
      case VersionSource::Kind::versions_folder:
        version = versions_folder_version(os, target, source.name);
        break;
      case VersionSource::Kind::python_distribution:
        version = python_tool_version(os, target, source.name);
        break;
    }
    if (version) return version;
  }
  return std::nullopt;
}

// A program's version is read once per file: again only when the program path leads to
// another file, or the same one changed (an upgrade). Finding the version means resolving links
// and opening manifests, many times the cost of the rest of `detect`. A file changed within the
// last second is read every time: a file put in its place within the same clock tick can carry
// the same identity.
std::optional<std::string> cached_cli_version(Platform& os, const AgentSpec& spec,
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
    return cli_version(os, spec, program);
  }
  const FileStatus& file = **status;
  auto same = [&file](const FileStatus& known) {
    return known.file_id == file.file_id && known.changed_ns == file.changed_ns &&
           known.size == file.size;
  };
  const std::pair<std::string, std::string> key(std::string(spec.id), program);
  {
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end() && same(found->second.file)) {
      return found->second.version;
    }
  }
  auto version = cli_version(os, spec, program);
  std::lock_guard lock(mutex);
  cache[key] = Entry{file, version};
  return version;
}

// ---- environment ---------------------------------------------------------------------------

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
  const AgentSpec* spec = agent_spec(agent_id);
  const ConnectionSpec* connection = spec == nullptr ? nullptr : spec->connection;
  const bool config_exists = paths.on_disk && os.exists(paths.config_path);

  // Only what this program writes is looked at, and only for the agents it knows: an id
  // outside the catalog names no file of ours.
  const std::vector<std::string> files = connection_files(os, agent_id);
  const auto [texts, unreadable] = read_connection_files(os, files);
  const std::string service_root = api_root(service_url);
  bool configured_for_larkspan = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (texts[i] && holds_larkspan_connection(agent_id, files[i], *texts[i], service_root)) {
      configured_for_larkspan = true;
    }
  }
  // A whole key, compared for equality: a text or prefix guess can learn nothing.
  const bool key_matches = connection != nullptr && config_exists &&
                           is_service_key(current_api_key) &&
                           stored_key(*connection, texts) == current_api_key;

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
  if (spec == nullptr) return record;
  if (!unreadable.empty()) record["unreadableFiles"] = unreadable;
  if (connection != nullptr) add_configured_fields(*connection, config_exists, texts, record);
  if (found && paths.is_desktop) {
    if (auto version = os.program_version(*paths.executable_path)) {
      record["desktopVersion"] = *version;
    }
  } else if (found) {
    if (auto version = cached_cli_version(os, *spec, *paths.executable_path)) {
      record["cliVersion"] = *version;
    }
  }
  return record;
}

namespace {

std::span<const WatchedVariable> watched_variables(std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  if (spec == nullptr) return {};
  return spec->variables;
}

}  // namespace

std::vector<std::string> agent_keys(Platform& os, std::string_view agent_id) {
  std::vector<std::string> keys;
  const ConnectionSpec* connection = connection_of(agent_id);
  if (connection != nullptr) {
    const auto texts = read_connection_files(os, connection_files(os, agent_id)).texts;
    if (auto key = stored_key(*connection, texts); key && !key->empty()) {
      keys.push_back(std::move(*key));
    }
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

}  // namespace larkspan::agents
