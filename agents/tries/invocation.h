#pragma once
// How each command-line agent answers one prompt without asking anything, and how what it
// prints is read: the agents' own non-interactive modes, their own output formats.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

struct TryInvocation {
  std::vector<std::string> argv;                                 // the program first
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of the user's
};

// The command that has `agent_id` (codex-cli, claude-cli, gemini-cli, kimi-cli) answer
// `prompt` in `folder`, with `program` the path detection found. On Windows npm installs a
// batch launcher (codex.cmd): the command runs Node with the script the launcher names
// instead, since a batch file would go through the command interpreter. Any other batch
// file fails, naming it.
Result<TryInvocation> try_invocation(platform::Platform& os, std::string_view agent_id,
                                     const std::string& program, const std::string& folder,
                                     std::string_view prompt);

// The script an npm launcher for Windows starts, relative to the launcher's folder (with
// forward slashes, which Windows takes too); none when the text is not such a launcher.
std::optional<std::string> npm_launcher_script(std::string_view text);

// The text at `key` of a JSON object; none when it is missing or not a string.
std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key);

// What the agent printed, as its own format says.
struct AgentAnswer {
  std::string reply{};
  std::optional<std::string> model{};     // the model that answered, when the agent says
  std::optional<std::string> provider{};  // the provider the agent says it used (Codex)
  bool error = false;                     // the agent marked its answer as a failure
};

AgentAnswer read_answer(std::string_view agent_id, std::string_view out, std::string_view err);

}  // namespace larkspan::agents
