/*
 * Parses the start flags into StartOptions and runs the one-shot native and ipc subcommands,
 * writing one JSON line to the output stream and problems to the error stream. The exit status is
 * 0 on success, 1 when an operation or command fails, and 2 for bad arguments, which also print
 * the usage text.
 */
#include "host/cli.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "agents/formats/jsonc.h"
#include "host/endpoint.h"

namespace larkspan::host {
namespace {

using nlohmann::json;

int usage(std::ostream& err, const std::string& problem) {
  err << "larkspan-desktop: " << problem << "\n" << usage_text();
  return exit_usage;
}

// from_chars must consume the whole text: "12x", "" and "+5" fail, "-1" fails the range test, and
// a value too large for int fails with out of range. With max 65535, "65536" is rejected.
std::optional<int> parse_bounded(const std::string& text, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string usage_text() {
  std::string text =
      "usage: larkspan-desktop [--site-url URL]             open the window (serve without a "
      "display)\n"
      "       larkspan-desktop serve [--port N] [--site-url URL]\n"
      "       larkspan-desktop [--site-url URL] native OP [PAYLOAD_JSON]\n"
      "       larkspan-desktop [--site-url URL] ipc COMMAND [ARGS_JSON]\n"
      "operations (OP):";
  // Each operation name follows a single space, after the "operations (OP):" label.
  for (std::string_view name : agents::operation_names()) text.append(" ").append(name);
  return text + "\n";
}

bool is_cli_command(std::string_view first_argument) {
  return first_argument == "native" || first_argument == "ipc";
}

Result<StartOptions> parse_start_options(std::span<const std::string> args) {
  StartOptions options;
  std::size_t i = 0;
  // serve is recognized only as the first argument; anywhere else it is an unknown argument.
  if (!args.empty() && args[0] == "serve") {
    options.mode = StartOptions::Mode::serve;
    ++i;
  }
  // Flags are checked in order: --port counts only in serve mode, --smoke-test only in automatic
  // mode, and each --smoke-* flag only after --smoke-test, so "--smoke-hold-ms 5 --smoke-test"
  // fails on the first flag. A flag with a value takes the next argument even if it looks like a
  // flag, and a repeated flag keeps its last value.
  for (; i < args.size(); ++i) {
    const std::string& flag = args[i];
    const bool has_value = i + 1 < args.size();
    if (flag == "--port" && options.mode == StartOptions::Mode::serve) {
      if (!has_value) return Error{"--port needs a number"};
      auto port = parse_bounded(args[++i], 65535);
      if (!port) return Error{"not a port number: " + args[i]};
      options.port = *port;
    } else if (flag == "--site-url") {
      if (!has_value) return Error{"--site-url needs a URL"};
      const std::string& url = args[++i];
      if (!url.starts_with("http://") && !url.starts_with("https://")) {
        return Error{"--site-url needs an http or https URL: " + url};
      }
      options.site_url = url;
    } else if (flag == "--smoke-test" && options.mode == StartOptions::Mode::automatic) {
      options.smoke_test = true;
    } else if (flag == "--smoke-hold-ms" && options.smoke_test) {
      if (!has_value) return Error{"--smoke-hold-ms needs a number"};
      auto hold = parse_bounded(args[++i], 600000);
      if (!hold) return Error{"not a duration: " + args[i]};
      options.smoke_hold_ms = *hold;
    } else if (flag == "--smoke-idle-ms" && options.smoke_test) {
      if (!has_value) return Error{"--smoke-idle-ms needs a number"};
      auto idle = parse_bounded(args[++i], 600000);
      if (!idle) return Error{"not a duration: " + args[i]};
      options.smoke_idle_ms = *idle;
    } else if (flag == "--smoke-no-watch" && options.smoke_test) {
      options.smoke_no_watch = true;
    } else if (flag == "--smoke-steps" && options.smoke_test) {
      options.smoke_steps = true;
    } else if (flag == "--smoke-sign-in" && options.smoke_test) {
      if (!has_value) return Error{"--smoke-sign-in needs a verification code"};
      options.smoke_sign_in_code = args[++i];
    } else {
      return Error{"unknown argument: " + flag};
    }
  }
  return options;
}

int run_cli(std::span<const std::string> args, const agents::NativeContext& context,
            std::ostream& out, std::ostream& err) {
  // args[0] is the mode, args[1] the operation or command, and an optional args[2] its JSON.
  if (args.size() < 2 || args.size() > 3) return usage(err, "wrong number of arguments");
  const std::string& mode = args[0];
  const std::string& name = args[1];

  // Starts as an empty JSON object, so ipc without ARGS_JSON still sends a body.
  agents::CommandBody body{.kind = agents::CommandBody::Kind::json, .json = json::object()};
  std::optional<json> argument;
  if (args.size() == 3) {
    // The JSON is parsed before the mode is checked, so bad JSON reports a usage error even with
    // an unknown mode.
    auto parsed = agents::parse_command_json(args[2]);
    if (!parsed) return usage(err, "the JSON argument " + parsed.error().message);
    argument = std::move(*parsed);
  }

  if (mode == "native") {
    // The payload stays absent when no JSON was given; a failure prints its message as a JSON
    // string on the output stream, not the error stream.
    auto outcome = agents::native_dispatch(context, name, argument);
    if (!outcome) {
      out << agents::to_compact_json(json(outcome.error().message)) << "\n";
      return exit_failure;
    }
    out << agents::to_compact_json(*outcome) << "\n";
    return exit_success;
  }
  if (mode == "ipc") {
    if (argument) body.json = std::move(*argument);
    // The command's body is printed as it comes, and its ok flag alone decides the exit status.
    CommandOutcome outcome = run_command(context, name, body);
    out << outcome.body << "\n";
    return outcome.ok ? exit_success : exit_failure;
  }
  return usage(err, "unknown mode: " + mode);
}

}  // namespace larkspan::host
