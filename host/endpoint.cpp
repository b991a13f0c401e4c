/*
 * Turns a page's request body into a CommandBody and runs a named command against the agent
 * operations. Every refusal becomes a CommandOutcome whose body is the message as a compact JSON
 * string. read_command_body comes first and gives run_command the body it dispatches.
 */
#include "host/endpoint.h"

#include <nlohmann/json.hpp>

#include "agents/formats/jsonc.h"

namespace larkspan::host {
namespace {

using nlohmann::json;

// Every refusal takes this shape: ok is false, and a message such as x becomes the JSON string
// "x".
CommandOutcome failure(std::string message) {
  return CommandOutcome{.ok = false, .body = agents::to_compact_json(json(std::move(message)))};
}

}  // namespace

Result<agents::CommandBody> read_command_body(std::string_view bytes, bool raw_bytes) {
  agents::CommandBody body;
  if (raw_bytes) {
    body.kind = agents::CommandBody::Kind::bytes;
    return body;
  }
  // An empty body reads as an empty JSON object, so a command with no arguments needs no body.
  if (bytes.empty()) {
    body.json = json::object();
    return body;
  }
  auto parsed = agents::parse_command_json(bytes);
  if (!parsed) return Error{"invalid IPC request: the body " + parsed.error().message};
  body.json = std::move(*parsed);
  return body;
}

CommandOutcome run_command(const agents::NativeContext& context, std::string_view name,
                           const agents::CommandBody& body) {
  // No page is granted any of the shell's own services.
  if (name.starts_with("plugin:")) {
    return failure("Command " + std::string(name) + " not allowed by ACL");
  }
  if (name != "ap_native") return failure("Command " + std::string(name) + " not found");

  auto args = agents::decode_native_args(body);  // the payload stays in `body`, uncopied
  if (!args) return failure(args.error().message);
  auto outcome = agents::native_dispatch(context, args->op, args->payload);
  if (!outcome) return failure(outcome.error().message);
  return CommandOutcome{.ok = true, .body = agents::to_compact_json(*outcome)};
}

}  // namespace larkspan::host
