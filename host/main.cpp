// Start-up: pick the front end from the command line.

#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agents/catalog/settings.h"
#include "agents/platform/platform.h"
#include "agents/start_state.h"
#include "agents/tries/try_agent.h"
#include "host/agent_watch.h"
#include "host/assets.h"
#include "host/cli.h"
#include "host/endpoint.h"
#include "host/head_start.h"
#include "host/identity.h"
#include "host/restart.h"
#include "host/serve.h"
#include "host/startup.h"
#include "host/window.h"

int main(int argc, char** argv) {
  using namespace larkspan;
  const std::vector<std::string> all_args = host::start_process(argc, argv);
  const std::vector<std::string> args(all_args.begin() + 1, all_args.end());

  agents::Settings settings = agents::default_settings();
  // Outlives every front end, and with them every thread that runs a try.
  agents::RunningTries tries;
  const agents::HostHooks hooks{.restart = [all_args] { host::restart_process(all_args); },
                                .tries = &tries};
  platform::Platform& os = platform::system_platform();

  // A command-line mode may name the service too: "--site-url URL native OP ...".
  std::span<const std::string> cli_args(args);
  if (cli_args.size() > 2 && cli_args[0] == "--site-url" && host::is_cli_command(cli_args[2])) {
    auto site = host::parse_start_options(cli_args.first(2));
    if (!site) {
      std::cerr << "larkspan-desktop: " << site.error().message << "\n" << host::usage_text();
      return host::exit_usage;
    }
    settings = agents::with_site_url(settings, *site->site_url);
    cli_args = cli_args.subspan(2);
  }
  if (!cli_args.empty() && host::is_cli_command(cli_args[0])) {
    const agents::HostHooks no_host{};
    const agents::NativeContext context{os, settings, no_host};
    return host::run_cli(cli_args, context, std::cout, std::cerr);
  }

  auto options = host::parse_start_options(args);
  if (!options) {
    std::cerr << "larkspan-desktop: " << options.error().message << "\n" << host::usage_text();
    return host::exit_usage;
  }
  if (options->site_url) settings = agents::with_site_url(settings, *options->site_url);
  const agents::NativeContext context{os, settings, hooks};
  const host::CommandRunner run = [&context](std::string_view name,
                                             const agents::CommandBody& body) {
    return host::run_command(context, name, body);
  };
  // The model API shares the site's origin.
  host::PageSettings page{.site_url = settings.service_site_url,
                          .api_base_url = settings.service_site_url,
                          .version = std::string(host::app_version),
                          .key = ""};

  // The page hears of the agents' files changing as it happens; the watch outlives the front
  // ends that listen to it.
  std::unique_ptr<host::AgentWatch> watch;
  if (!options->smoke_no_watch) {
    watch = host::start_agent_watch(os, [](std::string_view line) { std::cerr << line << "\n"; });
  }
  const auto serve = [&] {
    return host::run_serve(options->port, page, host::embedded_assets(),
                           host::embedded_ipc_client(), run, watch.get(), std::cout, std::cerr);
  };
  if (options->mode == host::StartOptions::Mode::serve) return serve();
  // The agents' detection and the remembered wallet, worked out while the display and the
  // web view start, for the first frame of a returning user's main screen.
  host::HeadStart head_start(
      [&os, &settings] { return agents::start_state(os, settings.service_site_url); });
  if (!host::open_display()) {
    // Headless machines get the browser front end instead of a window.
    if (!options->smoke_test) return serve();
    std::cerr << "error while running Larkspan: cannot open the display\n";
    return host::exit_failure;
  }
  page.key = host::random_key();
  const host::WindowConfig config{.page = page,
                                  .assets = host::embedded_assets(),
                                  .ipc_client = host::embedded_ipc_client(),
                                  .os = &os,
                                  .start_state = [&head_start] { return head_start.take(); },
                                  .changes = watch.get(),
                                  .smoke_test = options->smoke_test,
                                  .smoke_hold_ms = options->smoke_hold_ms,
                                  .smoke_idle_ms = options->smoke_idle_ms,
                                  .smoke_sign_in_code = options->smoke_sign_in_code,
                                  .smoke_steps = options->smoke_steps};
  auto status = host::run_window(config, run);
  if (!status) {
    std::cerr << "error while running Larkspan: " << status.error().message << "\n";
    return host::exit_failure;
  }
  return *status;
}
