#include "agents/connect/writers.h"

#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <toml.hpp>

#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"
#include "agents/connect/backup.h"
#include "agents/connect/codex_writer.h"
#include "agents/formats/document.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/jsonc.h"
#include "agents/formats/toml_config.h"
#include "agents/formats/toml_edit.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;
using platform::Platform;

// Our provider and model table names in Kimi Code's file. Fixed: model ids hold dots, which a
// bare TOML key would turn into nested tables.
constexpr std::string_view kimi_entry = "larkspan";

std::string pretty(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The user's settings as an object. A text that is not one starts empty: `replaced` is set.
json settings_object(std::string_view existing, bool& replaced) {
  if (blank_document(existing)) return json::object();
  auto parsed = parse_settings_json(existing);
  if (!parsed) {
    replaced = true;
    return json::object();
  }
  return std::move(*parsed);
}

// The user's text with `assignments` made in place (comments, order and layout kept), when it
// reads back as exactly `expected`; else none, and the caller writes `expected` out anew.
std::optional<std::string> edited_in_place(std::string_view existing,
                                           const std::vector<JsoncAssignment>& assignments,
                                           const json& expected) {
  auto edited = jsonc_set_strings(existing, assignments);
  if (!edited) return std::nullopt;
  auto reread = parse_settings_json(*edited);
  if (!reread || *reread != expected) return std::nullopt;
  return std::move(*edited);
}

// The object at `key`, made one when it is missing or something else.
json& object_member(json& parent, const char* key) {
  json& member = parent[key];
  if (!member.is_object()) member = json::object();
  return member;
}

// ---- Kimi Code --------------------------------------------------------------------------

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
  if (!model_name || models == nullptr || providers == nullptr) return false;
  const toml::value* model = toml_child(*models, *model_name);
  if (model == nullptr) return false;
  const toml::value* context = toml_child(*model, "max_context_size");
  auto provider_name = toml_string_at(*model, "provider");
  if (context == nullptr || !context->is_integer() || !provider_name ||
      toml_string_at(*model, "model") != values.model) {
    return false;
  }
  const toml::value* provider = toml_child(*providers, *provider_name);
  return provider != nullptr && toml_string_at(*provider, "type") == "kimi" &&
         toml_string_at(*provider, "base_url") == values.base_url &&
         toml_string_at(*provider, "api_key") == values.api_key;
}

// Our entries as a whole file, for a user who has none and as the source of the edit.
std::string kimi_text(const KimiValues& values) {
  const std::string entry(kimi_entry);
  return "default_model = " + toml_string(entry) + "\n\n" + "[providers." + entry + "]\n" +
         "type = \"kimi\"\n" + "base_url = " + toml_string(values.base_url) + "\n" +
         "api_key = " + toml_string(values.api_key) + "\n" + "\n" + "[models." + entry + "]\n" +
         "provider = " + toml_string(entry) + "\n" + "model = " + toml_string(values.model) + "\n" +
         "max_context_size = " + std::to_string(kimi_max_context_size) + "\n";
}

// ---- writing ----------------------------------------------------------------------------

enum class Writer { codex, claude, gemini, kimi, none };

Writer writer_for(std::string_view agent_id) {
  const std::string_view group = connection_group(agent_id);
  if (group == "codex") return Writer::codex;
  if (group == "claude") return Writer::claude;
  if (group == "gemini") return Writer::gemini;
  if (group == "kimi") return Writer::kimi;
  return Writer::none;
}

// The content of a file about to be replaced, or empty when there is no file. A file that is
// there but cannot be read fails the install: it could be neither kept nor given back.
Result<std::string> current_content(Platform& os, const std::string& path) {
  if (!os.exists(path)) return std::string();
  return read_agent_file(os, path);
}

struct Plan {
  std::vector<ConnectionFile> files;  // in the order they are written
  std::size_t main = 0;               // the main configuration file's index
  bool replaced_unparsable = false;
};

Result<Plan> plan_install(Platform& os, Writer writer, const AgentPaths& paths,
                          const std::string& root, const InstallRequest& request) {
  Plan plan;
  const std::vector<std::string> files = connection_files(os, request.agent_id);
  // Queues a file with the text its writer made of the current content.
  // A `whole` file keeps nothing of the one it replaces.
  auto add = [&](const std::string& path, FileAccess access,
                 const std::function<Result<EditedText>(const std::string&)>& write,
                 bool whole = false) -> Result<void> {
    auto current = current_content(os, path);
    if (!current) return current.error();
    auto edited = write(*current);
    if (!edited) return edited.error();
    if (path == paths.config_path) {
      plan.main = plan.files.size();
      plan.replaced_unparsable = edited->replaced_unparsable;
    }
    plan.files.push_back({.path = path,
                          .text = std::move(edited->text),
                          .access = access,
                          .ours = std::move(edited->ours),
                          .keeps_user_values = !whole && !edited->replaced_unparsable});
    return ok();
  };
  Result<void> added = ok();
  switch (writer) {
    case Writer::codex:
      // The key file first: the provider in config.toml is what makes Codex use it. The key
      // lives in auth.json, so config.toml is not made private. auth.json is the key alone.
      added = add(
          files[1], FileAccess::private_to_user,
          [&](const std::string&) -> Result<EditedText> {
            return EditedText{.text = codex_auth_text(request.api_key),
                              .replaced_unparsable = false,
                              .ours = larkspan_keys(request.agent_id, files[1])};
          },
          true);
      if (added) {
        added = add(paths.config_path, FileAccess::standard, [&](const std::string& current) {
          return codex_config_edit(current, request.model, root);
        });
      }
      break;
    case Writer::claude:
      added = add(paths.config_path, FileAccess::private_to_user,
                  [&](const std::string& current) -> Result<EditedText> {
                    return claude_settings_text(current, root, request.api_key);
                  });
      break;
    case Writer::gemini:
      // settings.json first: `.env`, written last, is what carries the connection.
      added = add(paths.config_path, FileAccess::private_to_user,
                  [&](const std::string& current) -> Result<EditedText> {
                    return gemini_settings_text(current, request.model);
                  });
      if (added) {
        added = add(files[1], FileAccess::private_to_user,
                    [&](const std::string& current) -> Result<EditedText> {
                      auto env = gemini_env_text(current, root, request.api_key);
                      if (!env) return env.error();
                      return EditedText{.text = std::move(*env),
                                        .replaced_unparsable = false,
                                        .ours = larkspan_keys(request.agent_id, files[1])};
                    });
      }
      break;
    case Writer::kimi:
      added = add(paths.config_path, FileAccess::private_to_user, [&](const std::string& current) {
        return kimi_config_text(current, root, request.api_key, request.model);
      });
      break;
    case Writer::none:
      break;
  }
  if (!added) return added.error();
  return plan;
}

}  // namespace

EditedText claude_settings_text(std::string_view existing, std::string_view root,
                                std::string_view api_key) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  json& env = object_member(settings, "env");
  env["ANTHROPIC_BASE_URL"] = std::string(root);
  env["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
  env["ANTHROPIC_API_KEY"] = "";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  edited.text = pretty(settings);
  edited.ours = larkspan_keys("claude-cli", "settings.json");
  return edited;
}

EditedText gemini_settings_text(std::string_view existing, std::string_view model) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  object_member(object_member(settings, "security"), "auth")["selectedType"] = "gemini-api-key";
  object_member(settings, "model")["name"] = std::string(model);
  std::optional<std::string> kept;
  if (!blank_document(existing) && !edited.replaced_unparsable) {
    // Gemini CLI reads the file with JSON.parse, which fails on a byte-order mark.
    if (existing.starts_with(utf8_bom)) existing.remove_prefix(utf8_bom.size());
    kept = edited_in_place(existing,
                           {{{"model", "name"}, std::string(model)},
                            {{"security", "auth", "selectedType"}, "gemini-api-key"}},
                           settings);
  }
  edited.text = kept ? std::move(*kept) : pretty(settings);
  edited.ours = larkspan_keys("gemini-cli", "settings.json");
  return edited;
}

Result<std::string> gemini_env_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key) {
  const std::pair<std::string_view, std::string_view> ours[] = {
      {"GEMINI_API_KEY", api_key},
      {"GOOGLE_GEMINI_BASE_URL", root},
  };
  // Every assignment of ours is replaced where it stands; the other lines stay as they are.
  std::vector<DotenvEdit> edits;
  for (const auto& [name, value] : ours) {
    auto literal = dotenv_literal(name, value);
    if (!literal) return literal.error();
    edits.push_back({std::string(name), std::string(name) + "=" + *literal});
  }
  std::string out = dotenv_edit(existing, edits);
  // Read back as the agent reads it.
  for (const auto& [name, value] : ours) {
    if (dotenv_value(out, name) != std::optional<std::string>(value)) {
      return Error{std::string(name) +
                   " cannot be written to .env so that it reads back unchanged"};
    }
  }
  return out;
}

Result<EditedText> kimi_config_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key, std::string_view model) {
  const KimiValues values{std::string(root) + "/v1", std::string(api_key), std::string(model)};
  const std::string ours = kimi_text(values);
  EditedText edited;
  edited.ours = larkspan_keys("kimi-cli", "config.toml");
  if (!read_user_toml(existing, edited)) {
    edited.text = ours;
  } else {
    auto text = toml_config_text(existing, ours, {.set = edited.ours, .remove = {}});
    if (!text) return Error{"Could not update the Kimi Code configuration"};
    edited.text = std::move(*text);
  }
  auto written = parse_toml(edited.text);
  if (!written || !kimi_reads(*written, values)) {
    return Error{"Could not write a Kimi Code configuration that Kimi Code reads as intended"};
  }
  return edited;
}

Result<json> install(Platform& os, const InstallRequest& request) {
  const std::string root = api_root(request.model_api_base_url);
  const AgentPaths paths = resolve_agent_paths(os, request.agent_id);
  const Writer writer = writer_for(request.agent_id);
  if (writer == Writer::none) return Error{"unsupported agent: " + request.agent_id};

  auto plan = plan_install(os, writer, paths, root, request);
  if (!plan) return plan.error();
  auto backups = write_connection(os, plan->files, {request.agent_id, root});
  if (!backups) return backups.error();
  const auto& backup = (*backups)[plan->main];
  return json{
      {"agentId", request.agent_id},
      {"apiBaseUrl", root + "/v1"},
      {"backupPath", backup ? json(*backup) : json(nullptr)},
      {"catalogApplied", nullptr},
      {"catalogErrorStage", nullptr},
      {"configPath", paths.config_path},
      {"envPersistence", json::array({paths.config_path})},
      {"ok", true},
      {"replacedUnparsable", plan->replaced_unparsable},
  };
}

}  // namespace larkspan::agents
