#pragma once
// How a command-line agent answers one prompt without asking anything, and how what it prints is
// read: the agent's own non-interactive mode and output format, as its agent record gives them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/catalog/agent_output.h"
#include "agents/catalog/agent_spec.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

struct TryInvocation {
  std::vector<std::string> argv;                                 // the program first
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of the user's
  // Where the agent writes its final answer, for an agent that writes it to a file.
  std::optional<std::string> answer_file{};
};

// The command that has `agent_id` answer `prompt` in `folder`, with `program` the path detection
// found; an agent whose agent record gives no try fails as unsupported. On Windows npm installs a
// batch launcher (codex.cmd): the command runs Node with the script the launcher names
// instead, since a batch file would go through the command interpreter. Any other batch
// file fails, naming it.
Result<TryInvocation> try_invocation(platform::Platform& os, std::string_view agent_id,
                                     const std::string& program, const std::string& folder,
                                     std::string_view prompt);

// The script an npm launcher for Windows starts, relative to the launcher's folder (with
// forward slashes, which Windows takes too); none when the text is not such a launcher.
std::optional<std::string> npm_launcher_script(std::string_view text);

// What the agent answered, as its own format says: only that counts as a reply.
// `answer_file` holds what the agent wrote to its invocation's answer file, if it wrote one.
AgentAnswer read_answer(std::string_view agent_id, std::string_view out, std::string_view err,
                        std::optional<std::string_view> answer_file = std::nullopt);

}  // namespace larkspan::agents
