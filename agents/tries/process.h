#pragma once
// Process and shell actions: launching agents, force-quitting the desktop apps `quit` is for,
// opening pages and folders.
// None of these fails; every start is argv-based and never goes through a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalog/settings.h"
#include "agents/platform/platform.h"

namespace larkspan::agents {

// Starts a catalog agent's program; any other id starts nothing.
void launch_agent(platform::Platform& os, std::string_view agent_id);
// Ends the desktop apps whose agent record names them for `quit`.
void quit_agents(platform::Platform& os);
// Hands the URL to the system's browser, but only an http or https URL.
void open_web_url(platform::Platform& os, std::string_view url);
void open_download_page(platform::Platform& os, const Settings& settings,
                        std::string_view agent_id);
// Shows the folder `openable_path` gives for the path with the file manager; nothing without one.
void open_folder(platform::Platform& os, const std::string& path);

bool is_web_url(std::string_view url);

// The folders that hold the agents' configuration files, links resolved; those that exist and
// lie below the user's home (links resolved too).
std::vector<std::string> agent_config_folders(platform::Platform& os);

// The folder to show for `path` when the page may open it: `path` itself when it is a folder,
// else the folder that holds it, canonical. `path` must be an existing local absolute path (no
// URI scheme, UNC or device path, NUL or control character, or leading "-"), and the folder must
// lie, after ".." and links are resolved, inside one of `agent_config_folders`. None otherwise.
std::optional<std::string> openable_path(platform::Platform& os, std::string_view path);

}  // namespace larkspan::agents
