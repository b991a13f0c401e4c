/*
 * Builds the text of Codex's two connection files: a JSON auth file holding the API key, and a
 * config.toml that selects a provider sent to the service's `/v1` address. codex_config_edit
 * merges that TOML into the user's existing file through toml_config_text. It also removes the
 * top-level keys that would take the connection away, and adds them to this program's keys.
 */
#include "agents/connect/codex_writer.h"

#include <nlohmann/json.hpp>

#include "agents/catalog/connection.h"
#include "agents/formats/toml_config.h"
#include "agents/formats/toml_edit.h"

namespace larkspan::agents {
namespace {

// A top-level key whose value, other than `keeps`, takes the connection away from Codex.
struct Blocking {
  const char* key;
  const char* keeps;  // nullptr: any value blocks
};
// `profile` blocks whatever it holds; the other two stay only when they hold exactly the listed
// string, so `forced_login_method = "api"` is kept but `"chatgpt"` or a non-string value is
// removed.
constexpr Blocking blocking_keys[] = {
    {"profile", nullptr},
    {"forced_login_method", "api"},
    {"cli_auth_credentials_store", "file"},
};

}  // namespace

std::string codex_auth_text(std::string_view api_key) {
  // The replace handler turns invalid UTF-8 in the key into U+FFFD instead of throwing, and with
  // ensure_ascii off other non-ASCII text stays as it is.
  return "{\n  \"OPENAI_API_KEY\": " +
         nlohmann::json(std::string(api_key))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n}";
}

std::string codex_config_text(std::string_view model, std::string_view root) {
  const std::string quoted_model = toml_string(model);
  return "model_provider = \"larkspan\"\n"
         "model = " +
         quoted_model +
         "\n"
         "review_model = " +
         quoted_model +
         "\n"
         "\n"
         "[model_providers.larkspan]\n"
         "name = \"Larkspan\"\n"
         "base_url = " +
         toml_string(std::string(root) + "/v1") +
         "\n"
         "wire_api = \"responses\"\n"
         "requires_openai_auth = true\n";
}

Result<EditedText> codex_config_edit(std::string_view existing, std::string_view model,
                                     std::string_view root) {
  const std::string ours = codex_config_text(model, root);
  EditedText edited;
  edited.ours = larkspan_keys("codex-cli", "config.toml");
  const std::optional<toml::value> user = read_user_toml(existing, edited);
  // When read_user_toml gives no table, the whole file becomes this program's text.
  if (!user) {
    edited.text = ours;
    return edited;
  }
  TomlConfigEdit edit{.set = edited.ours, .remove = {}};
  for (const Blocking& blocking : blocking_keys) {
    const toml::value* value = toml_child(*user, blocking.key);
    if (value == nullptr) continue;
    if (blocking.keeps != nullptr && value->is_string() &&
        value->as_string().str == blocking.keeps) {
      continue;
    }
    edit.remove.push_back({blocking.key});
    // Listing a removed key among `ours` lets the record count its removal as this program's
    // change.
    edited.ours.push_back({blocking.key});
  }
  auto text = toml_config_text(existing, ours, edit);
  if (!text) return Error{"Could not update the Codex configuration"};
  edited.text = std::move(*text);
  return edited;
}

}  // namespace larkspan::agents
