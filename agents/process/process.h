#pragma once
// Process and shell actions: launching agents, force-quitting Codex, opening pages and folders.
// None of these fails; every start is argv-based and never goes through a shell.

#include <string>
#include <string_view>

#include "agents/platform/platform.h"
#include "agents/settings.h"

namespace larkspan::agents {

void launch_agent(platform::Platform& os, std::string_view agent_id);
void quit_codex(platform::Platform& os);
// Hands the URL to the system's browser, but only an http or https URL.
void open_web_url(platform::Platform& os, std::string_view url);
void open_download_page(platform::Platform& os, const Settings& settings,
                        std::string_view agent_id);
void open_folder(platform::Platform& os, const std::string& path);

bool is_web_url(std::string_view url);

}  // namespace larkspan::agents
