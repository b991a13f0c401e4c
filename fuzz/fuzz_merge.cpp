// A user's file and what an agent made of the connected file, in any of the three formats:
// the connect edit and the three-way merge of a disconnect never crash, and a merge that
// succeeds reads back with this program's keys exactly as the user had them.
//
// Input: one byte choosing the format, the user's file, a NUL, the file now.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/connection.h"
#include "agents/formats/document.h"
#include "agents/platform/platform.h"

namespace {

using namespace larkspan::agents;

struct Written {
  std::string text;
  std::string file;
  std::string agent;
};

Written connected(std::uint8_t choice, std::string_view user) {
  constexpr std::string_view root = "http://127.0.0.1:9";
  switch (choice % 4) {
    case 0: {
      auto edited = codex_config_edit(user, "m", root);
      return {edited ? edited->text : std::string(), "config.toml", "codex-cli"};
    }
    case 1:
      return {claude_settings_text(user, root, "sk-ls-key").text, "settings.json", "claude-cli"};
    case 2:
      return {gemini_settings_text(user, "m").text, "settings.json", "gemini-cli"};
    default: {
      auto env = gemini_env_text(user, root, "sk-ls-key");
      return {env ? *env : std::string(), ".env", "gemini-cli"};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view user = input.substr(0, split);
  const std::string_view now = input.substr(split + 1);

  const Written written = connected(data[0], user);
  const DocumentFormat format = format_of(written.file);
  auto tree = parse_document(format, written.text);
  if (!tree) return 0;
  auto sha256 = [](std::string_view bytes) {
    return larkspan::platform::system_platform().sha256_hex(bytes);
  };
  const std::vector<KeyPath> ours = larkspan_keys(written.agent, written.file);
  const Tree snapshot = snapshot_of(*tree, "salt", sha256);
  const Merge merge = merge_documents(format, user, snapshot, "salt", sha256, now, ours);
  if (merge.kind != Merge::Kind::merged) return 0;
  if (merge.kept == 0) {
    if (merge.text != user) __builtin_trap();
    return 0;
  }
  auto result = parse_document(format, merge.text);
  auto users = parse_document(format, user);
  if (!result || !users) __builtin_trap();
  for (const KeyPath& key : ours) {
    const Tree* before = tree_at(*users, key);
    const Tree* after = tree_at(*result, key);
    if ((before == nullptr) != (after == nullptr) || (before && !(*before == *after))) {
      __builtin_trap();
    }
  }
  return 0;
}
