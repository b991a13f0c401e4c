// Any settings text: the in-place edit never crashes, and where the text reads as settings and
// the edit succeeds, the result reads back as exactly the user's values plus ours.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/catalog/connection.h"
#include "agents/formats/jsonc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspan::agents;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<JsoncAssignment> assignments = {
      {{"model", "name"}, "m"},
      {{"security", "auth", "selectedType"}, "gemini-api-key"},
  };
  auto edited = jsonc_set_strings(text, assignments);
  if (!edited) {
    if (edited.error().message.empty()) __builtin_trap();
    return 0;
  }
  auto before = parse_settings_json(text);
  if (!before) return 0;
  nlohmann::json expected = std::move(*before);
  for (const auto& [path, value] : assignments) {
    nlohmann::json* member = &expected;
    for (const auto& key : path) {
      if (!member->is_object()) *member = nlohmann::json::object();
      member = &(*member)[key];
    }
    *member = value;
  }
  auto after = parse_settings_json(*edited);
  if (!after || *after != expected) __builtin_trap();
  return 0;
}
