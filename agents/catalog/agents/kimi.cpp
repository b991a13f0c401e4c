/*
 * Builds Kimi Code's agent record and writes its single TOML configuration file. kimi_config_text
 * renders our entries as a whole file with kimi_text and merges them into the user's text with
 * toml_config_text. It uses them alone when read_user_toml rejects the existing text. It then
 * parses the result and lets kimi_reads confirm that Kimi Code's lookup chain reaches our values,
 * failing otherwise. The connection spec's write hook calls kimi_config_text, and its find_model
 * and service_address hooks follow the same chain when reading. kimi_agents exposes one AgentSpec
 * that points at that connection.
 */
#include "agents/catalog/agents/kimi.h"

#include <array>

#include "agents/catalog/agent_output.h"
#include "agents/formats/settings_parse.h"
#include "agents/formats/toml_config.h"
#include "agents/formats/toml_edit.h"

namespace larkspan::agents {
namespace {

// Our provider and model table names in Kimi Code's file. Fixed: model ids hold dots, which a
// bare TOML key would turn into nested tables.
constexpr std::string_view kimi_entry = "larkspan";

// Adapts the connection's values to kimi_config_text, which appends "/v1" to the root.
Result<EditedText> write_config(std::string_view existing, const ConnectionValues& values) {
  return kimi_config_text(existing, values.root, values.api_key, values.model);
}

std::optional<std::string> configured_model(const FileTexts& texts) {
  // No first file, a missing text or an unparsable one all give no model.
  auto document = texts.empty() || !texts[0] ? std::nullopt : parse_toml(*texts[0]);
  return document ? kimi_default_model(*document) : std::nullopt;
}

// default_model names a [models.X], whose provider names a [providers.Y] with the base URL.
std::optional<std::string> service_address(std::string_view text) {
  auto document = parse_toml(text);
  if (!document) return std::nullopt;
  auto model_name = toml_string_at(*document, "default_model");
  const toml::value* models = toml_child(*document, "models");
  // Each link needs the one before it: a missing default_model, models table or named model leaves
  // model null, and every later step then yields none.
  const toml::value* model = model_name && models ? toml_child(*models, *model_name) : nullptr;
  auto provider_name = model ? toml_string_at(*model, "provider") : std::nullopt;
  const toml::value* providers = toml_child(*document, "providers");
  const toml::value* provider =
      provider_name && providers ? toml_child(*providers, *provider_name) : nullptr;
  // For default_model = "a", [models.a] provider = "p" and [providers.p] base_url = "U", the
  // answer is "U"; a broken link anywhere gives none.
  return provider ? toml_string_at(*provider, "base_url") : std::nullopt;
}

const ConnectionSpec& connection() {
  // Built once on first call; kimi_config_text takes files[0].ours from here, so the keys it sets
  // are the same ones detection and restore treat as ours.
  static const ConnectionSpec spec{
      .group = "kimi",
      .files = {{.path = ".kimi/config.toml",
                 .folder_variable = "KIMI_SHARE_DIR",
                 .ours = {{"default_model"}, {"providers", "larkspan"}, {"models", "larkspan"}},
                 .marks = {{.key = {"providers", "larkspan"}}},
                 .write = write_config,
                 .access = platform::FileAccess::private_to_user,
                 .service_address = service_address}},
      .stored_key = {.file = 0, .key = {"providers", "larkspan", "api_key"}},
      .find_model = configured_model,
  };
  return spec;
}

// Kimi Code prints the final message alone.
AgentAnswer read_answer(std::string_view out, std::string_view, std::optional<std::string_view>) {
  // The error stream and the optional third argument are ignored; the reply is stdout with its
  // surrounding blanks trimmed.
  return AgentAnswer{.reply = std::string(trim_blanks(out))};
}

struct KimiValues {
  std::string base_url;
  std::string api_key;
  std::string model;
};

// True when Kimi Code, reading `document` as it does (default_model → [models.X] → its
// provider → [providers.Y]), sends `values.model` to `values.base_url` with `values.api_key`.
bool kimi_reads(const toml::value& document, const KimiValues& values) {
  auto model_name = toml_string_at(document, "default_model");
  const toml::value* models = toml_child(document, "models");
  const toml::value* providers = toml_child(document, "providers");
  // Any missing top-level piece means Kimi Code could not resolve a model, so the check fails.
  if (!model_name || models == nullptr || providers == nullptr) return false;
  const toml::value* model = toml_child(*models, *model_name);
  if (model == nullptr) return false;
  const toml::value* context = toml_child(*model, "max_context_size");
  auto provider_name = toml_string_at(*model, "provider");
  // A model without an integer max_context_size is rejected, and a missing `model` string compares
  // unequal to values.model, so it fails too.
  if (context == nullptr || !context->is_integer() || !provider_name ||
      toml_string_at(*model, "model") != values.model) {
    return false;
  }
  const toml::value* provider = toml_child(*providers, *provider_name);
  // The provider must exist, be of type "kimi" and carry exactly our base URL and key; a missing
  // string compares unequal and fails.
  return provider != nullptr && toml_string_at(*provider, "type") == "kimi" &&
         toml_string_at(*provider, "base_url") == values.base_url &&
         toml_string_at(*provider, "api_key") == values.api_key;
}

// Our entries as a whole file, for a user who has none and as the source of the edit.
std::string kimi_text(const KimiValues& values) {
  const std::string entry(kimi_entry);
  // Yields default_model = "larkspan", then [providers.larkspan] with type, base_url and api_key,
  // then [models.larkspan] with provider, model and max_context_size. Every string goes through
  // toml_string, so quotes and escapes stay valid.
  return "default_model = " + toml_string(entry) + "\n\n" + "[providers." + entry + "]\n" +
         "type = \"kimi\"\n" + "base_url = " + toml_string(values.base_url) + "\n" +
         "api_key = " + toml_string(values.api_key) + "\n" + "\n" + "[models." + entry + "]\n" +
         "provider = " + toml_string(entry) + "\n" + "model = " + toml_string(values.model) + "\n" +
         "max_context_size = " + std::to_string(kimi_max_context_size) + "\n";
}

}  // namespace

std::span<const AgentSpec> kimi_agents() {
  static const std::array<AgentSpec, 1> specs{{
      {
          .id = "kimi-cli",
          .display_name = "Kimi Code",
          .kind = AgentKind::command_line,
          // The page's id for Kimi Code, kept in its stored data.
          .aliases = {"kimi-code"},
          .connection = &connection(),
          .program = "kimi",
          .versions = {{.kind = VersionSource::Kind::python_distribution, .name = "kimi_cli"}},
          .variables = {{.name = "KIMI_BASE_URL", .secret = false},
                        {.name = "KIMI_API_KEY", .secret = true},
                        {.name = "KIMI_MODEL_NAME", .secret = false}},
          .tries = TrySpec{.arguments = {"--print", "--final-message-only", "--work-dir",
                                         folder_argument, "--command", prompt_argument},
                           .read_answer = read_answer},
          .download_page = "https://www.kimi.com/code",
      },
  }};
  return specs;
}

std::optional<std::string> kimi_default_model(const toml::value& document) {
  auto name = toml_string_at(document, "default_model");
  const toml::value* models = toml_child(document, "models");
  if (!name || models == nullptr) return std::nullopt;
  const toml::value* model = toml_child(*models, *name);
  if (model == nullptr) return std::nullopt;
  return toml_string_at(*model, "model");
}

Result<EditedText> kimi_config_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key, std::string_view model) {
  // The root is concatenated directly: root "R" gives base URL "R/v1".
  const KimiValues values{std::string(root) + "/v1", std::string(api_key), std::string(model)};
  const std::string ours = kimi_text(values);
  EditedText edited;
  // The keys this edit owns come from the connection spec, so what gets replaced matches what a
  // disconnect gives back.
  edited.ours = connection().files[0].ours;
  // When read_user_toml rejects the existing text, our entries become the whole file.
  if (!read_user_toml(existing, edited)) {
    edited.text = ours;
  } else {
    // Only the owned keys are replaced with ours; nothing is removed.
    auto text = toml_config_text(existing, ours, {.set = edited.ours, .remove = {}});
    if (!text) return Error{"Could not update the Kimi Code configuration"};
    edited.text = std::move(*text);
  }
  // Both branches are parsed back and checked, so a merge that Kimi Code would resolve differently
  // is reported as an error instead of written.
  auto written = parse_toml(edited.text);
  if (!written || !kimi_reads(*written, values)) {
    return Error{"Could not write a Kimi Code configuration that Kimi Code reads as intended"};
  }
  return edited;
}

}  // namespace larkspan::agents
