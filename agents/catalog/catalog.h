#pragma once
// The agents this program knows: names, configuration files, program locations, pages.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalog/settings.h"
#include "agents/platform/platform.h"

namespace larkspan::agents {

struct AgentPaths {
  std::string config_path;  // always set, whether or not the file exists
  std::optional<std::string> executable_path;
  bool is_desktop = false;
  // False for an id that is neither in the catalog nor a plain name: such an id is never used
  // as a file or folder name, so nothing on disk may be touched for it.
  bool on_disk = true;
};

// The page names Kimi Code "kimi-code"; it is the same agent as "kimi-cli".
std::string_view catalog_id(std::string_view agent_id);

// One of the six agents this program knows (the page's "kimi-code" included).
bool is_catalog_id(std::string_view agent_id);

// Letters, digits, "-", "_" and "."; not starting with "."; 1 to 64 characters.
bool is_plain_name(std::string_view agent_id);

AgentPaths resolve_agent_paths(platform::Platform& os, std::string_view agent_id);

// Kimi Code's configuration file: config.toml in $KIMI_SHARE_DIR when that names a folder as
// Kimi reads it (absolute, or "~" for the home folder), else .kimi/config.toml under the home.
std::string kimi_config_path(platform::Platform& os);

// The model ids of the domestic connection scene. Generated at build time from the profile set
// the interface embeds, so that both read one list.
std::span<const std::string_view> domestic_scene_models();

// The catalog's display name, or the id itself for an id outside the catalog.
std::string display_name(std::string_view agent_id);

std::string download_page(const Settings& settings, std::string_view agent_id);

// The Codex desktop program locations for this OS, in the order they are tried.
std::vector<std::string> codex_desktop_candidates(platform::Platform& os);

// The six agents this program knows, by their catalog ids.
std::span<const std::string_view> catalog_ids();

// A place where an agent's program would appear: the entry `name` in `folder`. With
// `any_extension`, also `name` followed by "." and anything (a Windows program's extension).
struct ProgramPlace {
  std::string folder;
  std::string name;
  bool any_extension = false;
};

// Where `agent_id`'s program is looked for: every PATH folder with its program name, and the
// fixed fallback, for a command-line agent; every candidate for a desktop app. Empty for an id
// outside the catalog.
std::vector<ProgramPlace> program_places(platform::Platform& os, std::string_view agent_id);

// What `quit` ends: full program paths on Linux, the image name on Windows.
std::vector<std::string> codex_desktop_processes(platform::Platform& os);

}  // namespace larkspan::agents
