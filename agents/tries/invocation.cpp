#include "agents/tries/invocation.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "agents/catalog/catalog.h"
#include "agents/formats/jsonc.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

// An npm launcher is a few hundred bytes.
constexpr std::size_t max_launcher_bytes = 64 * 1024;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

bool is_batch_file(platform::Platform& os, std::string_view path) {
  return os.kind() == platform::OsKind::windows &&
         (ends_with_ignoring_case(path, ".cmd") || ends_with_ignoring_case(path, ".bat"));
}

// A relative path the launcher may name: no variables, quotes, drive or parent folders.
bool plain_relative_path(std::string_view path) {
  if (path.empty() || path.find_first_of("%\"!^&|<>:") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("\\/", start);
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Node and the script an npm launcher would start, without the command interpreter.
Result<std::vector<std::string>> through_node(platform::Platform& os, const std::string& launcher) {
  const std::string refused = "not an npm launcher, and batch files are not run: " + launcher;
  auto text = os.read_small_file(launcher, max_launcher_bytes);
  if (!text) return Error{refused};
  auto script = npm_launcher_script(*text);
  if (!script) return Error{refused};
  const std::string folder = os.split(launcher).folder;
  std::string script_path = os.join(folder, *script);
  if (!os.exists(script_path))
    return Error{"the script npm's launcher names is missing: " + script_path};
  // The launcher prefers a Node beside itself, then the one on PATH.
  std::string node = os.join(folder, "node.exe");
  if (!os.exists(node)) {
    auto found = os.find_on_path("node");
    if (!found || is_batch_file(os, *found))
      return Error{"Node.js, which runs " + launcher + ", is not on PATH"};
    node = std::move(*found);
  }
  return std::vector<std::string>{std::move(node), std::move(script_path)};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// The JSON object an agent printed: the whole output, else from its first "{" (a warning
// may come first). Bounded in depth, like every JSON text from outside.
std::optional<json> printed_object(std::string_view out) {
  for (std::string_view text : {trim(out), trim(out.substr(std::min(out.find('{'), out.size())))}) {
    if (text.empty()) continue;
    auto parsed = parse_command_json(text);
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return std::nullopt;
}

double number_at(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The key of `models` whose entry scores highest: the model that did the answering.
std::optional<std::string> busiest_model(const json& models, double (*score)(const json&)) {
  if (!models.is_object()) return std::nullopt;
  std::optional<std::string> best;
  double best_score = -1;
  for (const auto& [name, usage] : models.items()) {
    const double value = usage.is_object() ? score(usage) : 0.0;
    if (value > best_score) {
      best = name;
      best_score = value;
    }
  }
  return best;
}

// Codex prints a header to standard error between two "--------" lines: "model: ...",
// "provider: ...".
void read_codex_header(std::string_view err, AgentAnswer& answer) {
  bool inside = false;
  while (!err.empty()) {
    const std::size_t end = err.find('\n');
    std::string_view line = trim(err.substr(0, end));
    err.remove_prefix(end == std::string_view::npos ? err.size() : end + 1);
    if (line == "--------") {
      if (inside) return;
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.starts_with("model: ")) answer.model = std::string(trim(line.substr(7)));
    if (line.starts_with("provider: ")) answer.provider = std::string(trim(line.substr(10)));
  }
}

// The JSON object the agent printed; without one, its whole output is the reply.
std::optional<json> answer_object(std::string_view out, AgentAnswer& answer) {
  auto result = printed_object(out);
  if (!result) answer.reply = std::string(trim(out));
  return result;
}

AgentAnswer read_claude(std::string_view out) {
  AgentAnswer answer;
  auto result = answer_object(out, answer);
  if (!result) return answer;
  answer.reply = string_at(*result, "result").value_or("");
  auto error = result->find("is_error");
  answer.error = error != result->end() && error->is_boolean() && error->get<bool>();
  if (auto usage = result->find("modelUsage"); usage != result->end()) {
    answer.model =
        busiest_model(*usage, [](const json& entry) { return number_at(entry, "outputTokens"); });
  }
  return answer;
}

AgentAnswer read_gemini(std::string_view out) {
  AgentAnswer answer;
  auto result = answer_object(out, answer);
  if (!result) return answer;
  answer.reply = string_at(*result, "response").value_or("");
  answer.error = result->contains("error");
  auto stats = result->find("stats");
  if (stats != result->end() && stats->is_object() && stats->contains("models")) {
    // The main conversation's model; helpers (routing, summaries) may use others.
    answer.model = busiest_model((*stats)["models"], [](const json& entry) {
      auto roles = entry.find("roles");
      const bool main = roles != entry.end() && roles->is_object() && roles->contains("main");
      auto tokens = entry.find("tokens");
      const double total =
          tokens != entry.end() && tokens->is_object() ? number_at(*tokens, "total") : 0.0;
      return (main ? 1e12 : 0.0) + total;
    });
  }
  return answer;
}

}  // namespace

std::optional<std::string> string_at(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> npm_launcher_script(std::string_view text) {
  // The last line starts Node with the script: "%_prog%" "%dp0%\node_modules\...\x.js" %*
  // (older launchers write %~dp0\ instead of %dp0%\).
  std::optional<std::string> script;
  std::size_t at = 0;
  while ((at = text.find('"', at)) != std::string_view::npos) {
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view quoted = text.substr(at + 1, end - at - 1);
    at = end + 1;
    std::string_view relative;
    for (std::string_view prefix : {"%dp0%\\", "%~dp0\\"}) {
      if (quoted.starts_with(prefix)) relative = quoted.substr(prefix.size());
    }
    const bool is_script = ends_with_ignoring_case(relative, ".js") ||
                           ends_with_ignoring_case(relative, ".cjs") ||
                           ends_with_ignoring_case(relative, ".mjs");
    if (!is_script) continue;
    std::string path(relative);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!plain_relative_path(relative) || (script && *script != path)) return std::nullopt;
    script = std::move(path);
  }
  return script;
}

Result<TryInvocation> try_invocation(platform::Platform& os, std::string_view agent_id,
                                     const std::string& program, const std::string& folder,
                                     std::string_view prompt) {
  const std::string_view id = catalog_id(agent_id);
  TryInvocation invocation;
  if (is_batch_file(os, program)) {
    auto node = through_node(os, program);
    if (!node) return node.error();
    invocation.argv = std::move(*node);
  } else {
    invocation.argv = {program};
  }
  const std::string text(prompt);
  std::vector<std::string> args;
  if (id == "codex-cli") {
    args = {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--color", "never", text};
  } else if (id == "claude-cli") {
    // "--tools" takes a list: "--" ends it before the prompt.
    args = {"--print", "--output-format", "json", "--tools", "", "--", text};
  } else if (id == "gemini-cli") {
    args = {"--prompt", text, "--output-format", "json"};
    // Trusts the folder for this run only; nothing is written to the user's trusted folders.
    invocation.environment.emplace_back("GEMINI_CLI_TRUST_WORKSPACE", "true");
  } else if (id == "kimi-cli") {
    args = {"--print", "--final-message-only", "--work-dir", folder, "--command", text};
  } else {
    return Error{"unsupported agent: " + std::string(agent_id)};
  }
  invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
  return invocation;
}

AgentAnswer read_answer(std::string_view agent_id, std::string_view out, std::string_view err) {
  const std::string_view id = catalog_id(agent_id);
  if (id == "claude-cli") return read_claude(out);
  if (id == "gemini-cli") return read_gemini(out);
  AgentAnswer answer;
  // Codex and Kimi print the final message alone.
  answer.reply = std::string(trim(out));
  if (id == "codex-cli") read_codex_header(err, answer);
  return answer;
}

}  // namespace larkspan::agents
