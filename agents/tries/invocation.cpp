/*
 * Builds the command for one non-interactive try of an agent and reads its answer back.
 * try_invocation starts argv with the detected program. For a Windows batch file it starts instead
 * with Node and the script that npm_launcher_script finds in the launcher. It then appends the
 * agent record's try arguments with their placeholders filled in. read_answer passes the captured
 * output to the same record's reader.
 */
#include "agents/tries/invocation.h"

#include <algorithm>
#include <cctype>

#include "agents/catalog/catalog.h"

namespace larkspan::agents {
namespace {

// An npm launcher is a few hundred bytes.
constexpr std::size_t max_launcher_bytes = 64 * 1024;

// Compares from the end after folding each byte with std::tolower, so "X.CMD" ends with ".cmd"; a
// suffix longer than the text never matches.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// Only on Windows does a .cmd or .bat ending mark a batch file; elsewhere such a name runs as it
// stands.
bool is_batch_file(platform::Platform& os, std::string_view path) {
  return os.kind() == platform::OsKind::windows &&
         (ends_with_ignoring_case(path, ".cmd") || ends_with_ignoring_case(path, ".bat"));
}

// A relative path the launcher may name: no variables, quotes, drive or parent folders.
bool plain_relative_path(std::string_view path) {
  // Splits on either slash and rejects every empty part, so a leading, trailing or doubled slash
  // fails, as does any ".." part; "node_modules\\x\\cli.js" passes. The colon in the refused set
  // also rules out a drive.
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
  // The script is looked up beside the launcher, not in the working folder; with ".." and drives
  // refused, it stays below that folder by text.
  std::string script_path = os.join(folder, *script);
  if (!os.exists(script_path))
    return Error{"the script npm's launcher names is missing: " + script_path};
  // The launcher prefers a Node beside itself, then the one on PATH.
  std::string node = os.join(folder, "node.exe");
  if (!os.exists(node)) {
    auto found = os.find_on_path("node");
    // A node on PATH that is itself a batch file is refused, since it would again go through the
    // command interpreter.
    if (!found || is_batch_file(os, *found))
      return Error{"Node.js, which runs " + launcher + ", is not on PATH"};
    node = std::move(*found);
  }
  return std::vector<std::string>{std::move(node), std::move(script_path)};
}

}  // namespace

std::optional<std::string> npm_launcher_script(std::string_view text) {
  // The last line starts Node with the script: "%_prog%" "%dp0%\node_modules\...\x.js" %*
  // (older launchers write %~dp0\ instead of %dp0%\).
  std::optional<std::string> script;
  std::size_t at = 0;
  // Walks the text one pair of quotes at a time; an unmatched last quote ends the scan.
  while ((at = text.find('"', at)) != std::string_view::npos) {
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view quoted = text.substr(at + 1, end - at - 1);
    at = end + 1;
    std::string_view relative;
    // A quoted text with neither prefix leaves relative empty, which no suffix check matches, so
    // it is skipped.
    for (std::string_view prefix : {"%dp0%\\", "%~dp0\\"}) {
      if (quoted.starts_with(prefix)) relative = quoted.substr(prefix.size());
    }
    const bool is_script = ends_with_ignoring_case(relative, ".js") ||
                           ends_with_ignoring_case(relative, ".cjs") ||
                           ends_with_ignoring_case(relative, ".mjs");
    if (!is_script) continue;
    std::string path(relative);
    std::replace(path.begin(), path.end(), '\\', '/');
    // Every quoted script must name the same path. A launcher quoting both "%dp0%\a.js" and
    // "%dp0%\b.js" gives none, as does a script path with a variable, quote, colon or "..".
    if (!plain_relative_path(relative) || (script && *script != path)) return std::nullopt;
    script = std::move(path);
  }
  return script;
}

Result<TryInvocation> try_invocation(platform::Platform& os, std::string_view agent_id,
                                     const std::string& program, const std::string& folder,
                                     std::string_view prompt) {
  const AgentSpec* spec = agent_spec(agent_id);
  if (spec == nullptr || !spec->tries) return Error{"unsupported agent: " + std::string(agent_id)};
  TryInvocation invocation;
  if (is_batch_file(os, program)) {
    auto node = through_node(os, program);
    if (!node) return node.error();
    invocation.argv = std::move(*node);
  } else {
    invocation.argv = {program};
  }
  // Placeholders are matched by value against prompt_argument, folder_argument and
  // answer_file_argument; any other argument is copied as written.
  for (const std::string_view argument : spec->tries->arguments) {
    if (argument == prompt_argument) {
      invocation.argv.emplace_back(prompt);
    } else if (argument == folder_argument) {
      invocation.argv.push_back(folder);
    } else if (argument == answer_file_argument) {
      // The agent writes its final message there; what it prints is no answer.
      invocation.answer_file = os.join(folder, "answer.txt");
      invocation.argv.push_back(*invocation.answer_file);
    } else {
      invocation.argv.emplace_back(argument);
    }
  }
  for (const auto& [name, value] : spec->tries->environment) {
    invocation.environment.emplace_back(name, value);
  }
  return invocation;
}

AgentAnswer read_answer(std::string_view agent_id, std::string_view out, std::string_view err,
                        std::optional<std::string_view> answer_file) {
  const AgentSpec* spec = agent_spec(agent_id);
  // With no record, no try or no reader, a default-constructed AgentAnswer is returned.
  if (spec == nullptr || !spec->tries || spec->tries->read_answer == nullptr) return AgentAnswer{};
  return spec->tries->read_answer(out, err, answer_file);
}

}  // namespace larkspan::agents
