/*
 * Runs one try of a command-line agent from start to finish and reports it as a JSON answer.
 * try_agent first checks the detection record (installed, connected, matching key). It then takes
 * a per-agent ticket from RunningTries, so that each agent runs one cancellable try at a time,
 * makes a temporary folder, and runs the command from try_invocation with every output stream
 * filtered through ShownText. evaluate turns the captured run into success or a reason.
 * TryOutcome::finish then passes the agent's texts through shown_text once more before cutting
 * them.
 */
#include "agents/tries/try_agent.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "agents/catalog/catalog.h"
#include "agents/catalog/detect.h"
#include "agents/catalog/settings.h"
#include "agents/tries/invocation.h"
#include "agents/tries/shown_text.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::CapturedRun;

// The provider name this program's connections write, where an agent reports its provider.
constexpr std::string_view larkspan_provider = "larkspan";

// At most `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  // Each step passes one lead byte and then every continuation byte (10xxxxxx). For "héllo" and a
  // count of 2 the result is "hé", three bytes, so a cut never splits a character.
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// Trailing newlines and spaces go first, then the walk steps back over count newlines: for
// "a\nb\nc\n" and 2, start ends on the first newline and the tail is "b\nc".
std::string last_lines(std::string_view text, std::size_t count) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::size_t start = text.size();
  for (std::size_t lines = 0; lines < count && start > 0; ++lines) {
    const std::size_t newline = text.rfind('\n', start - 1);
    start = newline == std::string_view::npos ? 0 : newline;
  }
  std::string_view tail = start == 0 ? text : text.substr(start + 1);
  while (!tail.empty() && tail.front() == '\n') tail.remove_prefix(1);
  return std::string(tail);
}

bool true_field(const json& record, std::string_view key) {
  auto found = record.find(key);
  return found != record.end() && found->is_boolean() && found->get<bool>();
}

// A variable of the agent's own environment that sends its requests elsewhere or with
// another key.
std::optional<std::string> redirecting_variable(const json& conflicts) {
  // Only variables set in the agent's own process environment count, and only names ending in
  // _API_KEY or _BASE_URL; the first such conflict is named.
  for (const auto& conflict : conflicts) {
    const std::string name = string_at(conflict, "varName").value_or("");
    if (string_at(conflict, "sourcePath") == "Process Environment" &&
        (name.ends_with("_API_KEY") || name.ends_with("_BASE_URL"))) {
      return name;
    }
  }
  return std::nullopt;
}

// Removes the try's folder however the try ends.
class TemporaryFolder {
 public:
  TemporaryFolder(platform::Platform& os, std::string path) : os_(os), path_(std::move(path)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() { (void)os_.remove_tree(path_); }
  const std::string& path() const { return path_; }

 private:
  platform::Platform& os_;
  std::string path_;
};

// Holds the answer being built, the keys to hide in it and the limits to cut it to; fail and
// succeed set ok and reason, then finish cleans the texts.
struct TryOutcome {
  json answer;
  std::vector<std::string> keys;
  TryLimits limits;

  json fail(std::string_view reason) {
    answer["ok"] = false;
    answer["reason"] = std::string(reason);
    return finish();
  }
  json fail(std::string_view reason, std::string_view log) {
    answer["log"] = std::string(log);
    return fail(reason);
  }
  json succeed() {
    answer["ok"] = true;
    answer["reason"] = nullptr;
    return finish();
  }
  // Every text from the agent, cleaned, with the keys hidden, then cut.
  json finish() {
    // Model and provider are cleaned too, since they may come from the agent. Only the reply and
    // the log are cut, and the cut comes after hiding, so no cut leaves part of a key.
    for (const char* key : {"reply", "log", "model", "provider"}) {
      auto text = string_at(answer, key);
      if (!text) continue;
      std::string clean = shown_text(*text, keys);
      if (std::string_view(key) == "reply")
        clean = first_characters(clean, limits.reply_characters);
      if (std::string_view(key) == "log") clean = last_lines(clean, limits.log_lines);
      answer[key] = std::move(clean);
    }
    return answer;
  }
};

bool blank(std::string_view text) { return text.find_first_not_of(" \n\r\t") == text.npos; }

json evaluate(TryOutcome& outcome, std::string_view id, const CapturedRun& run,
              const std::optional<std::string>& answer_file) {
  json& answer = outcome.answer;
  answer["durationMs"] = run.duration.count();
  const AgentAnswer said = read_answer(id, run.out, run.err, answer_file);
  if (said.model) answer["model"] = *said.model;
  // The end of the error output. An agent that reports a failure on standard output instead
  // (Claude's and Gemini's JSON), or nowhere, shows that.
  answer["log"] = run.err;
  // When standard error is blank, a failure's log falls back to the reply if the agent's format
  // marked an error with text, else to standard output.
  const auto fail = [&](std::string_view reason) {
    if (blank(run.err)) answer["log"] = said.error && !said.reply.empty() ? said.reply : run.out;
    return outcome.fail(reason);
  };
  // A cancelled or timed-out run leaves exitCode null; a timeout also reports the limit it hit.
  switch (run.end) {
    case CapturedRun::End::cancelled:
      return fail("cancelled");
    case CapturedRun::End::timed_out:
      answer["limitMs"] = outcome.limits.time.count();
      return fail("timed_out");
    case CapturedRun::End::exited:
      break;
  }
  answer["exitCode"] = run.exit_code;
  // A zero exit still fails when the agent's own format reports an error.
  if (run.exit_code != 0 || said.error) return fail("exited");
  if (blank(said.reply)) {
    // What it printed instead of an answer.
    if (!blank(run.out)) answer["log"] = run.out;
    return fail("no_reply");
  }
  answer["reply"] = said.reply;

  // Whether it went through the service cannot be asked of the service; what can be seen is
  // checked: the files (before the run), the agent's environment, and what the agent says.
  json checked = json::array({"configuration", "environment"});
  if (said.provider) {
    checked.push_back("agentReport");
    answer["provider"] = *said.provider;
  }
  answer["checked"] = std::move(checked);
  // These failures call outcome.fail directly, so the log stays the error output even though the
  // run itself succeeded.
  if (said.provider && *said.provider != larkspan_provider) {
    return outcome.fail("not_through_larkspan");
  }
  if (auto variable = redirecting_variable(answer["conflicts"])) {
    answer["variable"] = *variable;
    return outcome.fail("not_through_larkspan");
  }
  return outcome.succeed();
}

}  // namespace

TryLimits try_limits(platform::Platform& os) {
  TryLimits limits;
  // The environment can lower the time limit but never raise it. The whole text must parse as an
  // integer, and the value is clamped between one second and the default, so "500" gives 1000 ms
  // and "12ms" is ignored.
  if (auto text = os.environment_variable("LARKSPAN_TRY_TIME_LIMIT_MS")) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error == std::errc() && end == text->data() + text->size()) {
      limits.time = std::clamp(std::chrono::milliseconds(value), std::chrono::milliseconds(1000),
                               limits.time);
    }
  }
  return limits;
}

RunningTries::Ticket::~Ticket() {
  // A ticket without an owner removes nothing; otherwise it frees its agent's slot under the mutex
  // that begin and cancel take.
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->running_.erase(agent_);
}

std::optional<RunningTries::Ticket> RunningTries::begin(std::string_view agent_id) {
  std::lock_guard lock(mutex_);
  if (running_.contains(agent_id)) return std::nullopt;
  auto flag = std::make_shared<platform::CancelFlag>();
  running_.emplace(std::string(agent_id), flag);
  return Ticket(*this, std::string(agent_id), std::move(flag));
}

bool RunningTries::cancel(std::string_view agent_id) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(agent_id);
  if (found == running_.end()) return false;
  // Cancelling only raises the shared flag the run was given; the slot is freed when the ticket is
  // destroyed.
  found->second->raise();
  return true;
}

Result<json> try_agent(platform::Platform& os, const Settings& settings, const TryRequest& request,
                       RunningTries* tries) {
  const std::string_view id = catalog_id(request.agent_id);
  const AgentSpec* spec = agent_spec(request.agent_id);
  if (spec == nullptr) return Error{"unsupported agent: " + request.agent_id};
  if (spec->kind != AgentKind::command_line || !spec->tries) {
    return Error{"only command-line agents can be tried: " + request.agent_id};
  }
  TryOutcome outcome;
  outcome.limits = try_limits(os);
  outcome.keys = agent_keys(os, id);
  if (!request.api_key.empty()) outcome.keys.push_back(request.api_key);
  // Which service counts as Larkspan is this program's setting, never the page's word.
  const json detection = detect(os, request.agent_id, request.api_key, settings.service_site_url);
  outcome.answer = {
      {"agentId", request.agent_id},
      {"checked", json::array()},
      {"conflicts", env_conflicts(os, id)},
      {"durationMs", 0},
      {"exitCode", nullptr},
      {"log", ""},
      {"model", nullptr},
      {"prompt", try_prompt},
      {"reply", ""},
  };
  if (auto model = string_at(detection, "configuredModel")) outcome.answer["model"] = *model;

  if (!true_field(detection, "cliInstalled")) return outcome.fail("not_installed");
  if (!true_field(detection, "configuredForLarkspan")) return outcome.fail("not_connected");
  // Only a service key must match the current context; the order of these checks decides which
  // reason a failing agent gets.
  if (is_service_key(request.api_key) && !true_field(detection, "keyMatchesCurrentContext")) {
    return outcome.fail("other_key");
  }
  RunningTries local;
  // Without a shared RunningTries, a local one guards only this call; it is declared before the
  // ticket, so it outlives it.
  auto ticket = (tries != nullptr ? *tries : local).begin(id);
  if (!ticket) return outcome.fail("busy");

  auto made = os.create_temporary_folder();
  if (!made) return outcome.fail("start_failed", made.error().message);
  // Declared after the ticket, the folder is removed before the ticket frees the agent's slot, so
  // a next try of that agent never meets the old folder.
  const TemporaryFolder folder(os, std::move(*made));
  const std::string program = string_at(detection, "installPath").value_or("");
  auto invocation = try_invocation(os, id, program, folder.path(), try_prompt);
  if (!invocation) return outcome.fail("start_failed", invocation.error().message);
  platform::CaptureRequest capture{
      .argv = std::move(invocation->argv),
      .working_folder = folder.path(),
      .environment = std::move(invocation->environment),
      .time_limit = outcome.limits.time,
      .max_output_bytes = outcome.limits.output_bytes,
      // Keys are hidden before the output is cut, so that no cut leaves part of one.
      .filter = [keys = outcome.keys] { return std::make_unique<ShownText>(keys); },
  };
  auto run = os.run_captured(capture, ticket->cancel());
  if (!run) return outcome.fail("start_failed", run.error().message);
  std::optional<std::string> answer_file;
  if (invocation->answer_file) {
    // The answer file is read only when the invocation names one, capped at the output limit; an
    // unreadable or missing file leaves answer_file empty.
    if (auto text = os.read_small_file(*invocation->answer_file, outcome.limits.output_bytes)) {
      answer_file = std::move(*text);
    }
  }
  return evaluate(outcome, id, *run, answer_file);
}

json cancel_try(RunningTries* tries, std::string_view agent_id) {
  // Without a RunningTries, or with no try running under that catalog id, the answer is cancelled:
  // false.
  return json{{"cancelled", tries != nullptr && tries->cancel(catalog_id(agent_id))}};
}

}  // namespace larkspan::agents
