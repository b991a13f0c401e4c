#pragma once
// The command endpoint: the rules every front end (window, serve mode, command line) applies
// to a named page command before anything reaches the agent operations.

#include <string>
#include <string_view>

#include "agents/dispatch.h"

namespace larkspan::host {

struct CommandOutcome {
  bool ok = false;
  std::string body;  // JSON text: the result, or the failure message as a JSON string
};

// "plugin:" names are refused before anything else; `ap_native` is decoded and dispatched;
// every other name is not found.
CommandOutcome run_command(const agents::NativeContext& context, std::string_view name,
                           const agents::CommandBody& body);

// Parses a request body into a CommandBody; an unreadable JSON body is refused.
Result<agents::CommandBody> read_command_body(std::string_view bytes, bool raw_bytes);

}  // namespace larkspan::host
