#include "host/cli.h"

#include <nlohmann/json.hpp>

#include "host/endpoint.h"

namespace larkspan::host {
namespace {

using nlohmann::json;

int usage(std::ostream& err, const std::string& problem) {
  err << "larkspan-desktop: " << problem << "\n"
      << "usage: larkspan-desktop native OP [PAYLOAD_JSON]\n"
      << "       larkspan-desktop ipc COMMAND [ARGS_JSON]\n";
  return exit_usage;
}

}  // namespace

int run_cli(std::span<const std::string> args, const agents::NativeContext& context,
            std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args.size() > 3) return usage(err, "wrong number of arguments");
  const std::string& mode = args[0];
  const std::string& name = args[1];

  std::optional<json> argument;
  if (args.size() == 3) {
    json parsed = json::parse(args[2], nullptr, false);
    if (parsed.is_discarded()) return usage(err, "the JSON argument does not parse: " + args[2]);
    argument = std::move(parsed);
  }

  if (mode == "native") {
    auto outcome = agents::native_dispatch(context, name, argument);
    if (!outcome) {
      out << agents::to_compact_json(json(outcome.error().message)) << "\n";
      return exit_failure;
    }
    out << agents::to_compact_json(*outcome) << "\n";
    return exit_success;
  }
  if (mode == "ipc") {
    agents::CommandBody body{.kind = agents::CommandBody::Kind::json,
                             .json = argument.value_or(json::object())};
    CommandOutcome outcome = run_command(context, name, body);
    out << outcome.body << "\n";
    return outcome.ok ? exit_success : exit_failure;
  }
  return usage(err, "unknown mode: " + mode);
}

}  // namespace larkspan::host
