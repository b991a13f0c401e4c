/*
 * Checks actions and hands them to the platform object: each function works out what to start or
 * open and makes one Platform call, never looking at its result. A URL reaches the system's
 * browser only after is_web_url accepts it. An agent is started only when its resolved paths show
 * it on disk with an executable.
 */
#include "agents/process/process.h"

#include <algorithm>
#include <cctype>

#include "agents/catalog.h"

namespace larkspan::agents {

bool is_web_url(std::string_view url) {
  auto has_scheme = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
  };
  if (!has_scheme("http://") && !has_scheme("https://")) return false;
  // Control characters and blanks never belong in a URL handed to another program.
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

void launch_agent(platform::Platform& os, std::string_view agent_id) {
  const AgentPaths paths = resolve_agent_paths(os, agent_id);
  if (paths.on_disk && paths.executable_path) (void)os.start_detached({*paths.executable_path});
}

void quit_codex(platform::Platform& os) { os.terminate_processes(codex_desktop_processes(os)); }

void open_web_url(platform::Platform& os, std::string_view url) {
  if (is_web_url(url)) os.open_url(std::string(url));
}

void open_download_page(platform::Platform& os, const Settings& settings,
                        std::string_view agent_id) {
  open_web_url(os, download_page(settings, agent_id));
}

void open_folder(platform::Platform& os, const std::string& path) { os.open_folder(path); }

}  // namespace larkspan::agents
