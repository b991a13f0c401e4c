#pragma once
// `native_dispatch`: the operation table behind the host's one command, `ap_native`,
// and the decoding of that command's arguments.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/catalog/settings.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

class RunningTries;

// What the host lends to an operation (the application handle).
struct HostHooks {
  // Replaces the running process with a new one; empty when there is no host (command line).
  std::function<void()> restart;
  // The agent tries that run, so that a cancel can end one; null on the command line, where a
  // try runs to its end or its time limit.
  RunningTries* tries = nullptr;
};

struct NativeContext {
  platform::Platform& os;
  const Settings& settings;
  const HostHooks& hooks;
};

// Runs one operation. `payload` absent or null means no payload.
// Success is a JSON value; failure is one message string.
Result<nlohmann::json> native_dispatch(const NativeContext& context, std::string_view op,
                                       const nlohmann::json* payload);
Result<nlohmann::json> native_dispatch(const NativeContext& context, std::string_view op,
                                       const std::optional<nlohmann::json>& payload);

// Every operation's name, in table order.
std::vector<std::string_view> operation_names();

// How an operation runs beside the page's other commands, which the host runs one at a time.
enum class Duration { brief, long_running };

// What the host needs to run an operation beside the others: it ends a running one through
// `cancel`, sent with the same `agentId`.
struct LongRunning {
  std::string_view cancel;
};

// The table's entry for `op` when it is long-running; nothing for a brief or an unknown one.
std::optional<LongRunning> long_running(std::string_view op);

// The body of a command request as the transport delivered it.
struct CommandBody {
  enum class Kind { json, bytes };
  Kind kind = Kind::json;
  nlohmann::json json;  // the parsed argument value when kind is json
};

struct NativeArgs {
  std::string op;
  const nlohmann::json* payload = nullptr;  // into the decoded body; null when missing or null
};

// Decodes `op` and `payload` of `ap_native`, with the "invalid args `op` ..." messages. The
// payload is not copied, so the body must outlive the result.
Result<NativeArgs> decode_native_args(const CommandBody& body);
Result<NativeArgs> decode_native_args(CommandBody&& body) = delete;

// Compact JSON with keys in byte order, as every result is sent.
std::string to_compact_json(const nlohmann::json& value);

}  // namespace larkspan::agents
