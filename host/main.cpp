// Start-up: pick the front end from the command line.

#include <iostream>
#include <string>
#include <vector>

#include "agents/platform/platform.h"
#include "agents/settings.h"
#include "host/cli.h"

int main(int argc, char** argv) {
  using namespace larkspan;
  std::vector<std::string> args(argv + 1, argv + argc);
  agents::Settings settings = agents::default_settings();
  const agents::HostHooks hooks{};
  const agents::NativeContext context{platform::system_platform(), settings, hooks};

  if (!args.empty() && (args[0] == "native" || args[0] == "ipc")) {
    return host::run_cli(args, context, std::cout, std::cerr);
  }
  std::cerr << "usage: larkspan-desktop native OP [PAYLOAD_JSON]\n"
               "       larkspan-desktop ipc COMMAND [ARGS_JSON]\n";
  return host::exit_usage;
}
