// A connection's life in any of the formats: the user's file, then edits of the connected
// file, deletions and reconnects (each folding what changed into the user's version, as
// `write_connection` does), then the disconnect's merge. The connect edit and every merge never
// crash; a merge that succeeds reads back with this program's keys exactly as the user had
// them, and a file nobody touched gives the user's version back byte for byte.
//
// Input: one byte choosing the format, then NUL-separated parts: the user's file, then steps,
// each a byte ('e' the file becomes the rest of the part, 'd' it is deleted, anything else a
// reconnect) and its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/agents/kimi.h"
#include "agents/catalog/connection.h"
#include "agents/formats/document.h"
#include "agents/platform/platform.h"

namespace {

using namespace larkspan::agents;

constexpr std::string_view root = "http://127.0.0.1:9";

struct Kind {
  std::string file;
  std::string agent;
};

Kind kind_of(std::uint8_t choice) {
  switch (choice % 5) {
    case 0:
      return {"config.toml", "codex-cli"};
    case 1:
      return {"settings.json", "claude-cli"};
    case 2:
      return {"settings.json", "gemini-cli"};
    case 3:
      return {".env", "gemini-cli"};
    default:
      return {"config.toml", "kimi-cli"};
  }
}

// What the writer makes of the file as it is, with the connection's `round`-th key and model.
std::string connected(const Kind& kind, std::string_view current, int round) {
  const std::string key = "sk-ls-key-" + std::to_string(round);
  const std::string model = "m" + std::to_string(round);
  if (kind.agent == "codex-cli") {
    auto edited = codex_config_edit(current, model, root);
    return edited ? edited->text : std::string();
  }
  if (kind.agent == "claude-cli") return claude_settings_text(current, root, key).text;
  if (kind.agent == "kimi-cli") {
    auto edited = kimi_config_text(current, root, key, model);
    return edited ? edited->text : std::string();
  }
  if (kind.file == ".env") {
    auto env = gemini_env_text(current, root, key);
    return env ? *env : std::string();
  }
  return gemini_settings_text(current, model).text;
}

std::string sha256(std::string_view bytes) {
  return larkspan::platform::system_platform().sha256_hex(bytes);
}

// A merge that succeeded keeps the user's values at our keys.
void check_ours(DocumentFormat format, std::string_view user, const Merge& merge,
                const std::vector<KeyPath>& ours) {
  if (merge.kind != Merge::Kind::merged || merge.kept == 0) return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Kind kind = kind_of(data[0]);
  std::vector<std::string_view> parts;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (auto split = input.find('\0'); split != std::string_view::npos; split = input.find('\0')) {
    parts.push_back(input.substr(0, split));
    input.remove_prefix(split + 1);
  }
  parts.push_back(input);
  if (parts.size() > 16) return 0;

  const DocumentFormat format = format_of(kind.file);
  const std::vector<KeyPath> ours = larkspan_keys(kind.agent, kind.file);
  std::string user(parts.front());
  int round = 0;
  std::string output = connected(kind, user, round);
  Written written = written_of(format, output, "salt", sha256);
  std::string now = output;
  bool touched = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view step = parts[i];
    const char what = step.empty() ? 'r' : step.front();
    if (what == 'e' || what == 'd') {
      now = what == 'e' ? std::string(step.substr(1)) : std::string();
      touched = true;
      continue;
    }
    // A reconnect folds what changed into the user's version; a deleted file folds nothing.
    if (!now.empty()) {
      const Merge fold = merge_documents(format, user, written, sha256, now, ours);
      check_ours(format, user, fold, ours);
      if (fold.kind == Merge::Kind::merged && fold.kept > 0) user = fold.text;
    }
    output = connected(kind, now, ++round);
    written = written_of(format, output, "salt", sha256);
    now = output;
    touched = false;
  }
  const Merge merge = merge_documents(format, user, written, sha256, now, ours);
  check_ours(format, user, merge, ours);
  if (!touched && merge.kind == Merge::Kind::merged && merge.text != user) __builtin_trap();
  return 0;
}
