/*
 * Answers questions about agents from their records, found through the registry, with a generic
 * treatment for ids outside the catalog. Unknown ids come back unchanged, get a config path of
 * ".<id>/config" under the home folder, and are looked up on PATH only when is_plain_name accepts
 * them. Every path, PATH lookup and existence check goes through the given Platform.
 */
#include "agents/catalog/catalog.h"

#include <algorithm>

#include "agents/catalog/agents/registry.h"

namespace larkspan::agents {

const AgentSpec* agent_spec(std::string_view agent_id) { return find_agent_spec(agent_id); }

std::string_view catalog_id(std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  // For an unknown id the returned view is the argument itself, so it lives only as long as the
  // caller's string.
  return spec == nullptr ? agent_id : spec->id;
}

bool is_catalog_id(std::string_view agent_id) { return agent_spec(agent_id) != nullptr; }

std::string_view restore_target_id(std::string_view target) {
  const AgentSpec* spec = find_restore_spec(target);
  return spec == nullptr ? target : spec->id;
}

bool is_plain_name(std::string_view agent_id) {
  // Example: "" and ".x" are rejected here, a 65-character id by its size, and "a/b" below because
  // "/" is not allowed.
  if (agent_id.empty() || agent_id.size() > 64 || agent_id.front() == '.') return false;
  return std::all_of(agent_id.begin(), agent_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

AgentPaths resolve_agent_paths(platform::Platform& os, std::string_view agent_id) {
  AgentPaths paths;
  const AgentSpec* spec = agent_spec(agent_id);
  // A record without connection files also gets the generic path: id "foo" gives home joined with
  // ".foo/config".
  if (spec == nullptr || spec->connection == nullptr || spec->connection->files.empty()) {
    paths.config_path = os.join(os.home_dir(), "." + std::string(agent_id) + "/config");
  } else {
    paths.config_path = connection_file_path(os, spec->connection->files.front());
  }
  if (spec == nullptr) {
    // An unknown id that is not a plain name keeps its config path but gets on_disk false and no
    // PATH search.
    paths.on_disk = is_plain_name(agent_id);
    if (paths.on_disk) paths.executable_path = os.find_on_path(agent_id);
    return paths;
  }

  paths.is_desktop = spec->kind == AgentKind::desktop;
  // A path that PATH gives is taken as it is; an install place only when it exists.
  if (!spec->program.empty()) paths.executable_path = os.find_on_path(spec->program);
  if (!paths.executable_path) {
    // The first existing install place, in place_paths order, wins.
    for (auto& place : place_paths(os, spec->installs)) {
      if (os.exists(place)) {
        paths.executable_path = std::move(place);
        break;
      }
    }
  }
  return paths;
}

std::string display_name(std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  return std::string(spec == nullptr ? agent_id : spec->display_name);
}

std::string download_page(const Settings& settings, std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  // The service's own download page is the fallback for unknown agents and for records without a
  // page.
  if (spec == nullptr || spec->download_page.empty())
    return settings.service_site_url + "/download";
  return std::string(spec->download_page);
}

std::vector<std::string> install_places(platform::Platform& os, std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  return spec == nullptr ? std::vector<std::string>() : place_paths(os, spec->installs);
}

std::vector<std::string> quit_targets(platform::Platform& os) {
  std::vector<std::string> targets;
  for (const AgentSpec* spec : agent_specs()) {
    if (spec->quit_image_name.empty()) continue;
    // Records without an image name are skipped on every OS; elsewhere each of the record's
    // install place paths is a target.
    if (os.kind() == platform::OsKind::windows) {
      targets.emplace_back(spec->quit_image_name);
    } else {
      for (auto& place : place_paths(os, spec->installs)) targets.push_back(std::move(place));
    }
  }
  return targets;
}

std::vector<std::string_view> catalog_ids() {
  std::vector<std::string_view> ids;
  for (const AgentSpec* spec : agent_specs()) ids.push_back(spec->id);
  return ids;
}

std::vector<ProgramPlace> program_places(platform::Platform& os, std::string_view agent_id) {
  std::vector<ProgramPlace> places;
  const AgentSpec* spec = agent_spec(agent_id);
  if (spec == nullptr) return places;
  if (!spec->program.empty()) {
    // The folders as find_on_path walks them; Windows tries each executable extension.
    const bool windows = os.kind() == platform::OsKind::windows;
    const std::string path = os.environment_variable("PATH").value_or("");
    std::string_view list = path;
    while (!list.empty()) {
      // On non-Windows, PATH "/a::/b" yields "/a" and "/b", and the empty middle entry is skipped;
      // on Windows the separator is ";" and a quoted folder loses its quotes.
      const std::size_t end = list.find(windows ? ';' : ':');
      std::string_view folder = list.substr(0, end);
      if (windows && folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
        folder = folder.substr(1, folder.size() - 2);
      }
      if (!folder.empty()) {
        places.push_back({std::string(folder), std::string(spec->program), windows});
      }
      // The last entry has no separator after it; a trailing separator leaves an empty list and
      // also ends the loop.
      if (end == std::string_view::npos) break;
      list.remove_prefix(end + 1);
    }
  }
  // Install places come after all PATH folders, split into folder and name, and never match other
  // extensions.
  for (const auto& install : place_paths(os, spec->installs)) {
    auto parts = os.split(install);
    places.push_back({std::move(parts.folder), std::move(parts.name), false});
  }
  return places;
}

}  // namespace larkspan::agents
