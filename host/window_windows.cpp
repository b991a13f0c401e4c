// The Windows front end. The WebView2 SDK is not available to this build, so the page opens
// in the user's default browser instead, served on the loopback address as in serve mode and
// guarded by the same per-run key.

#include <iostream>
#include <string>
#include <utility>

#include "host/serve.h"
#include "host/window.h"

namespace larkspan::host {

bool open_display() { return true; }

Result<int> run_window(const WindowConfig& config, CommandRunner run) {
  auto server = ServeServer::bind(
      0, config.page.key,
      [&config](std::string origin) {
        return AppOrigin(config.assets, config.ipc_client, config.page, std::move(origin));
      },
      std::move(run));
  if (!server) return server.error();
  const std::string url = (*server)->page_url();
  // The address stays at hand for whoever started us from a terminal.
  std::cout << url << std::endl;
  if (config.os != nullptr) config.os->open_url(url);
  (*server)->run();
  return 0;
}

}  // namespace larkspan::host
