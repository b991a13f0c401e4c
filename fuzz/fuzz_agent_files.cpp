// Any text in place of an agent's file, as detection and the writers read it: no crash and no
// hang, and no document deeper than the depth guard lets through reaches the recursive code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml.hpp>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/agents/kimi.h"
#include "agents/catalog/connection.h"

namespace {

// How deeply containers nest, walked without recursion: the root is level 0, and
// `children(value, add)` calls add(child) for each container held directly by `value`, if it
// is one (none for a scalar).
template <class Value, class Children>
std::size_t deepest(const Value& root, Children children) {
  std::size_t level_most = 0;
  std::vector<std::pair<const Value*, std::size_t>> open{{&root, 0}};
  while (!open.empty()) {
    const auto* value = open.back().first;
    const std::size_t level = open.back().second;
    open.pop_back();
    level_most = std::max(level_most, level);
    children(*value, [&](const Value& child) { open.emplace_back(&child, level + 1); });
  }
  return level_most;
}

std::size_t toml_depth(const toml::value& root) {
  return deepest(root, [](const toml::value& value, auto add) {
    if (value.is_table()) {
      for (const auto& [key, child] : value.as_table()) {
        if (child.is_table() || child.is_array()) add(child);
      }
    } else if (value.is_array()) {
      for (const auto& child : value.as_array()) {
        if (child.is_table() || child.is_array()) add(child);
      }
    }
  });
}

// As JSON counts it: the root object is level 1.
std::size_t json_depth(const nlohmann::json& root) {
  return 1 + deepest(root, [](const nlohmann::json& value, auto add) {
           for (const auto& child : value) {
             if (child.is_structured()) add(child);
           }
         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspan::agents;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view root = "https://gw.test";
  const std::pair<std::string_view, std::string_view> files[] = {
      {"codex-cli", "/h/.codex/config.toml"},
      {"claude-cli", "/h/.claude/settings.json"},
      {"gemini-cli", "/h/.gemini/.env"},
      {"kimi-cli", "/h/.kimi/config.toml"},
  };
  for (const auto& [agent, path] : files) (void)holds_larkspan_connection(agent, path, text, root);

  // The count is never lower than what the reader builds.
  if (auto document = parse_toml(text)) {
    if (toml_depth(*document) > toml_shape(text).nesting) __builtin_trap();
    (void)kimi_default_model(*document);
  }
  if (auto settings = parse_settings_json(text)) {
    if (json_depth(*settings) > max_settings_depth) __builtin_trap();
  }
  (void)kimi_config_text(text, root, "sk-1", "m");
  (void)claude_settings_text(text, root, "sk-1");
  (void)gemini_settings_text(text, "m");
  return 0;
}
