/*
 * Helpers for reading what an agent prints: trimming, typed lookups that fall back to none or
 * zero, finding the JSON object inside mixed output, and choosing the highest-scoring model entry.
 */
#include "agents/catalog/agent_output.h"

#include <algorithm>
#include <cctype>

#include "agents/formats/jsonc.h"

namespace larkspan::agents {

using nlohmann::json;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::optional<std::string> string_at(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

double number_at(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::optional<json> printed_object(std::string_view out) {
  // Two tries: the whole trimmed output, then the text from the first "{". With no "{", find gives
  // npos, min clamps it to the size, and the empty result is skipped.
  for (std::string_view text :
       {trim_blanks(out), trim_blanks(out.substr(std::min(out.find('{'), out.size())))}) {
    if (text.empty()) continue;
    auto parsed = parse_command_json(text);
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return std::nullopt;
}

std::optional<std::string> busiest_model(const json& models, double (*score)(const json&)) {
  if (!models.is_object()) return std::nullopt;
  std::optional<std::string> best;
  // Starting below zero lets an entry scoring 0 (or a non-object entry) still be chosen; on a tie
  // the first key met stays.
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

}  // namespace larkspan::agents
