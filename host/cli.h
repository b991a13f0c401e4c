#pragma once
// The command-line front end: one operation or one page command, one line of JSON out.

#include <ostream>
#include <span>
#include <string>

#include "agents/dispatch.h"

namespace larkspan::host {

enum ExitStatus : int { exit_success = 0, exit_failure = 1, exit_usage = 2 };

// `native OP [PAYLOAD_JSON]` and `ipc COMMAND [ARGS_JSON]`; `args` starts at the subcommand.
int run_cli(std::span<const std::string> args, const agents::NativeContext& context,
            std::ostream& out, std::ostream& err);

}  // namespace larkspan::host
