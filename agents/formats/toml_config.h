#pragma once
// Our entries written into a user's TOML configuration (Codex, Kimi Code): in place when the
// result reads back as exactly the user's values with our entries, else the user's file read
// with its comments kept and written out anew (their values stay, their layout does not). A
// byte-order mark stays, and the text after it is edited.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/formats/merge.h"

namespace larkspan::agents {

struct TomlConfigEdit {
  std::vector<KeyPath> set;     // keys and tables that take their definition from our text
  std::vector<KeyPath> remove;  // keys and tables that go
};

// `existing` must read as TOML. None when neither form reads back as intended.
std::optional<std::string> toml_config_text(std::string_view existing, std::string_view ours,
                                            const TomlConfigEdit& edit);

}  // namespace larkspan::agents
