#pragma once
// Reading what an agent prints when it answers a prompt: the answer readers of the agent records
// share these.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspan::agents {

// What the agent printed on a try, as its own format says.
struct AgentAnswer {
  std::string reply{};
  std::optional<std::string> model{};     // the model that answered, when the agent says
  std::optional<std::string> provider{};  // the provider the agent says it used
  bool error = false;                     // the agent marked its answer as a failure
};

// The text without white space at either end.
std::string_view trim_blanks(std::string_view text);

// The text at `key` of a JSON object; none when it is missing or not a string.
std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key);

// The number at `key` of a JSON object; 0 when it is missing or not a number.
double number_at(const nlohmann::json& object, std::string_view key);

// The JSON object an agent printed: the whole output, else from its first "{" (a warning may
// come first). Bounded in depth, like every JSON text from outside.
std::optional<nlohmann::json> printed_object(std::string_view out);

// The key of the object `models` whose entry scores highest: the model that did the answering.
std::optional<std::string> busiest_model(const nlohmann::json& models,
                                         double (*score)(const nlohmann::json& entry));

}  // namespace larkspan::agents
