/*
 * Runs the page's native operations by name: `native_dispatch` finds the row of the fixed
 * `operations` table whose name equals `op` and calls its function with the host context and the
 * payload object. Each row reads its arguments from the payload with `string_field`, falling back
 * to defaults, and hands them to the agent, platform or host functions. `long_running` reads the
 * same table so the host knows which operation to run beside the others and which one cancels it.
 * `decode_native_args` extracts `op` and a borrowed payload pointer from the raw command body
 * before dispatch, and `to_compact_json` serialises every result.
 */
#include "agents/dispatch.h"

#include <array>

#include "agents/catalog/agents/codex.h"
#include "agents/catalog/catalog.h"
#include "agents/catalog/detect.h"
#include "agents/connect/backup.h"
#include "agents/connect/drift.h"
#include "agents/connect/restore.h"
#include "agents/connect/writers.h"
#include "agents/formats/jsonc.h"
#include "agents/start_state.h"
#include "agents/tries/process.h"
#include "agents/tries/try_agent.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

// A payload field counts only when it is a JSON string; anything else takes the default.
std::optional<std::string> string_field(const json& payload, std::string_view key) {
  // A non-object payload, such as an array, yields no field, so each operation falls back to its
  // defaults for it.
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string string_field(const json& payload, std::string_view key, std::string_view fallback) {
  // Example: {"agentId": 3} or a missing key gives the fallback, while {"agentId": ""} gives the
  // empty string.
  return string_field(payload, key).value_or(std::string(fallback));
}

using Operation = Result<json> (*)(const NativeContext&, const json&);

// One row of the operation table: the name matched against `op`, the function it runs, whether the
// host runs it beside other commands, and for a long-running row the name of the operation that
// cancels it.
struct Entry {
  std::string_view name;
  Operation run;
  Duration duration = Duration::brief;
  std::string_view cancel = {};  // the operation that ends a long-running one
};

// Used by `install` when the payload carries no string `model`.
constexpr std::string_view default_model = "gpt-6.1-sol";

// Searched front to back by `native_dispatch` and `long_running`. Some names share one behaviour:
// `launch` and `relaunch`, and `open_download` and `install_client`.
const std::array<Entry, 23> operations{{
    {"detect",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // Missing or non-string ids and keys become empty strings before detection.
       const std::string agent = string_field(p, "agentId", "");
       const std::string key = string_field(p, "currentApiKey", "");
       json record = detect(c.os, agent, key, c.settings.service_site_url);
       // What another program did to the connection since this program wrote or gave it back.
       if (is_catalog_id(agent)) {
         // Drift is looked up only for catalog agents, and the record gains a `drift` key only
         // when a change is found.
         if (auto drift =
                 connection_drift(c.os, agent, key, api_root(c.settings.service_site_url))) {
           record["drift"] = drift_json(*drift);
         }
       }
       return record;
     }},
    {"env_conflicts",
     [](const NativeContext& c, const json& p) -> Result<json> {
       return env_conflicts(c.os, string_field(p, "agentId", ""));
     }},
    {"detect_codex",
     [](const NativeContext& c, const json&) -> Result<json> { return detect_codex(c.os); }},
    {"install",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // The base URL defaults to the service site from settings and the model to `default_model`;
       // the agent id and key default to empty.
       return install(c.os, InstallRequest{
                                .agent_id = string_field(p, "agentId", ""),
                                .model_api_base_url =
                                    string_field(p, "modelApiBaseUrl", c.settings.service_site_url),
                                .api_key = string_field(p, "apiKey", ""),
                                .model = string_field(p, "model", default_model),
                            });
     }},
    {"restore",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // Without a string `target`, the restore target is `native`.
       return restore(c.os, string_field(p, "target", "native"),
                      api_root(c.settings.service_site_url));
     }},
    {"keep_their_change",
     [](const NativeContext& c, const json& p) -> Result<json> {
       return keep_their_change(c.os, string_field(p, "agentId", ""));
     }},
    {"remove_written_back",
     [](const NativeContext& c, const json& p) -> Result<json> {
       return remove_written_back(c.os, string_field(p, "agentId", ""),
                                  string_field(p, "currentApiKey", ""),
                                  api_root(c.settings.service_site_url));
     }},
    {"launch",
     [](const NativeContext& c, const json& p) -> Result<json> {
       launch_agent(c.os, string_field(p, "agentId", ""));
       return json(nullptr);
     }},
    {"relaunch",
     [](const NativeContext& c, const json& p) -> Result<json> {
       launch_agent(c.os, string_field(p, "agentId", ""));
       return json(nullptr);
     }},
    {"quit",
     [](const NativeContext& c, const json&) -> Result<json> {
       quit_agents(c.os);
       return json(nullptr);
     }},
    {"open_path",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // Without a string `path` nothing is opened; the result is null either way.
       if (auto path = string_field(p, "path")) open_folder(c.os, *path);
       return json(nullptr);
     }},
    {"open_url",
     [](const NativeContext& c, const json& p) -> Result<json> {
       if (auto url = string_field(p, "url")) open_web_url(c.os, *url);
       return json(nullptr);
     }},
    {"open_download",
     [](const NativeContext& c, const json& p) -> Result<json> {
       open_download_page(c.os, c.settings, string_field(p, "agentId", ""));
       return json(nullptr);
     }},
    {"install_client",
     [](const NativeContext& c, const json& p) -> Result<json> {
       open_download_page(c.os, c.settings, string_field(p, "agentId", ""));
       return json(nullptr);
     }},
    {"open_browser_login",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // Without a string `siteUrl`, the login page is the configured service site.
       open_web_url(c.os, string_field(p, "siteUrl", c.settings.service_site_url));
       return json(nullptr);
     }},
    {"prepare_runtime",
     [](const NativeContext&, const json&) -> Result<json> {
       // Does no work and always reports success.
       return json{{"ok", true}};
     }},
    {"restart",
     [](const NativeContext& c, const json&) -> Result<json> {
       // On the command line `restart` is empty, so the call is skipped and null is still
       // returned.
       if (c.hooks.restart) c.hooks.restart();
       return json(nullptr);
     }},
    // Runs the agent for up to its time limit.
    {"try_agent",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // Marked long-running, so the host runs it beside other commands and can end it with
       // `try_agent_cancel`; `c.hooks.tries` is null on the command line.
       return try_agent(c.os, c.settings,
                        TryRequest{.agent_id = string_field(p, "agentId", ""),
                                   .api_key = string_field(p, "apiKey", "")},
                        c.hooks.tries);
     },
     Duration::long_running, "try_agent_cancel"},
    {"try_agent_cancel",
     [](const NativeContext& c, const json& p) -> Result<json> {
       const std::string agent_id = string_field(p, "agentId", "");
       // The id is checked against the catalog before the running tries are consulted.
       if (!is_catalog_id(agent_id)) return Error{"unsupported agent: " + agent_id};
       return cancel_try(c.hooks.tries, agent_id);
     }},
    // The page keeps its credentials only in protected form.
    {"protect_secret",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // A platform failure is passed on as this operation's error; success wraps the sealed text
       // under `protected`.
       auto sealed = c.os.protect_secret(string_field(p, "value", ""));
       if (!sealed) return sealed.error();
       return json{{"protected", *sealed}};
     }},
    {"unprotect_secret",
     [](const NativeContext& c, const json& p) -> Result<json> {
       auto plain = c.os.unprotect_secret(string_field(p, "value", ""));
       if (!plain) return plain.error();
       return json{{"value", *plain}};
     }},
    // What the next start shows before the page asks: sealed like the credentials.
    {"remember_start_state",
     [](const NativeContext& c, const json& p) -> Result<json> {
       // The whole payload is handed over as the state to remember.
       if (auto kept = remember_start_state(c.os, p); !kept) return kept.error();
       return json(nullptr);
     }},
    {"forget_start_state",
     [](const NativeContext& c, const json&) -> Result<json> {
       if (auto forgotten = forget_start_state(c.os); !forgotten) return forgotten.error();
       return json(nullptr);
     }},
}};

// Prefix shared by every argument-decoding error.
std::string invalid_op(std::string_view detail) {
  return "invalid args `op` for command `ap_native`: " + std::string(detail);
}

// What a typed JSON reader says when it finds something other than a string.
std::string type_mismatch(const json& value) {
  // Null, arrays and objects are named by kind only; scalars also show their dumped value.
  // Example: an `op` of 5 gives "invalid type: integer `5`, expected a string".
  std::string found;
  switch (value.type()) {
    case json::value_t::null:
      found = "null";
      break;
    case json::value_t::boolean:
      found = "boolean `" + value.dump() + "`";
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case json::value_t::array:
      found = "sequence";
      break;
    case json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
      break;
  }
  return "invalid type: " + found + ", expected a string";
}

}  // namespace

Result<json> native_dispatch(const NativeContext& context, std::string_view op,
                             const json* payload) {
  // A missing or null payload is replaced by one shared empty object, so every field lookup falls
  // back to its default.
  static const json no_payload = json::object();
  const json& fields = payload != nullptr && !payload->is_null() ? *payload : no_payload;
  // The first row whose name equals `op` wins; an unknown name returns an error that names it.
  for (const Entry& entry : operations) {
    if (entry.name == op) return entry.run(context, fields);
  }
  return Error{"unsupported native op: " + std::string(op)};
}

std::vector<std::string_view> operation_names() {
  std::vector<std::string_view> names;
  // The views point into the table's static strings, so they stay valid after the call.
  for (const Entry& entry : operations) names.push_back(entry.name);
  return names;
}

std::optional<LongRunning> long_running(std::string_view op) {
  for (const Entry& entry : operations) {
    // Only `try_agent` is marked long-running in the table, so it is the only op that yields a
    // cancel name, `try_agent_cancel`.
    if (entry.name == op && entry.duration == Duration::long_running) {
      return LongRunning{.cancel = entry.cancel};
    }
  }
  return std::nullopt;
}

Result<json> native_dispatch(const NativeContext& context, std::string_view op,
                             const std::optional<json>& payload) {
  // An empty optional becomes a null pointer, which the other overload treats as no payload.
  return native_dispatch(context, op, payload ? &*payload : nullptr);
}

Result<NativeArgs> decode_native_args(const CommandBody& body) {
  // A bytes body cannot hold an `op` key, so it is rejected before any JSON is read.
  if (body.kind == CommandBody::Kind::bytes) {
    return Error{invalid_op(
        "command ap_native expected a value for key op but the IPC call used a bytes payload")};
  }
  const json& args = body.json;
  // `find` is called only on an object; for anything else `end()` is used, so the missing-key
  // branch is taken.
  auto op = args.is_object() ? args.find("op") : args.end();
  if (!args.is_object() || op == args.end()) {
    return Error{invalid_op("command ap_native missing required key op")};
  }
  if (!op->is_string()) return Error{invalid_op(type_mismatch(*op))};

  NativeArgs decoded{.op = op->get<std::string>(), .payload = nullptr};
  // A JSON null payload is treated like a missing one and leaves the pointer null; otherwise it
  // points into `body.json`.
  if (auto payload = args.find("payload"); payload != args.end() && !payload->is_null()) {
    decoded.payload = &*payload;
  }
  return decoded;
}

std::string to_compact_json(const json& value) {
  // Indent -1 gives no whitespace, and the replace handler puts U+FFFD in place of invalid UTF-8
  // instead of throwing. Keys come out sorted because nlohmann::json keeps objects in a std::map.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace larkspan::agents
