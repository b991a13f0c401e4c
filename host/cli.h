#pragma once
// The command line: start options of the window and serve mode, and the one-shot
// `native` and `ipc` subcommands (one line of JSON out).

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "agents/dispatch.h"
#include "agents/result.h"

namespace larkspan::host {

enum ExitStatus : int { exit_success = 0, exit_failure = 1, exit_usage = 2 };

// `native OP [PAYLOAD_JSON]` and `ipc COMMAND [ARGS_JSON]`; `args` starts at the subcommand.
int run_cli(std::span<const std::string> args, const agents::NativeContext& context,
            std::ostream& out, std::ostream& err);

bool is_cli_command(std::string_view first_argument);

struct StartOptions {
  enum class Mode { automatic, serve };  // automatic: the window when there is a display
  Mode mode = Mode::automatic;
  int port = 0;  // serve mode; 0 picks a free port
  std::optional<std::string> site_url;
  // Not for users: the window reports its checks on stdout after the page loads, then
  // closes after `smoke_hold_ms` (the window smoke test and the start-up benchmark). With
  // `smoke_idle_ms` it then reports the page's wake-ups while it idles that long; with
  // `smoke_sign_in_code` it signs in at the local service with that code after the report.
  bool smoke_test = false;
  int smoke_hold_ms = 0;
  int smoke_idle_ms = 0;
  std::string smoke_sign_in_code;
  // Not for users: no watch of the agents' files (the idle benchmark's comparison).
  bool smoke_no_watch = false;
  // Not for users: after the report, run the end-to-end test steps read on stdin.
  bool smoke_steps = false;
};

// `[serve] [--port N] [--site-url URL]`.
Result<StartOptions> parse_start_options(std::span<const std::string> args);

// The usage lines, then the operations `native` runs, separated by spaces.
std::string usage_text();

}  // namespace larkspan::host
