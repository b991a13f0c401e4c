#pragma once
// The agents this program knows, through their agent records: names, configuration files, program
// locations, pages. Any other id takes the generic entry: ".<id>/config" under the home folder
// and the program of that name on PATH.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalog/agent_spec.h"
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

// The agent record of an agent id or of one of its aliases; null outside the catalog.
const AgentSpec* agent_spec(std::string_view agent_id);

// The catalog's id for an id or alias; any other id unchanged.
std::string_view catalog_id(std::string_view agent_id);

// An agent this program knows, by its id or an alias.
bool is_catalog_id(std::string_view agent_id);

// The agent id a `restore` target means: an alias or restore alias gives its agent's id, any
// other target is taken as an id.
std::string_view restore_target_id(std::string_view target);

// Letters, digits, "-", "_" and "."; not starting with "."; 1 to 64 characters.
bool is_plain_name(std::string_view agent_id);

AgentPaths resolve_agent_paths(platform::Platform& os, std::string_view agent_id);

// The catalog's display name, or the id itself for an id outside the catalog.
std::string display_name(std::string_view agent_id);

std::string download_page(const Settings& settings, std::string_view agent_id);

// Where the agent's program is looked for on this OS when PATH has none, in order: a desktop
// app's install places, a command-line agent's own installer's.
std::vector<std::string> install_places(platform::Platform& os, std::string_view agent_id);

// The agents this program knows, by their catalog ids, in the catalog's order.
std::vector<std::string_view> catalog_ids();

// A place where an agent's program would appear: the entry `name` in `folder`. With
// `any_extension`, also `name` followed by "." and anything (a Windows program's extension).
struct ProgramPlace {
  std::string folder;
  std::string name;
  bool any_extension = false;
};

// Where `agent_id`'s program is looked for, as its agent record says: every PATH folder with its
// program name, then its install places. Empty for an id outside the catalog.
std::vector<ProgramPlace> program_places(platform::Platform& os, std::string_view agent_id);

// What `quit` ends: full program paths, or on Windows image names.
std::vector<std::string> quit_targets(platform::Platform& os);

}  // namespace larkspan::agents
