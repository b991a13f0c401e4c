/*
 * Describes the command-line and desktop agents that share a two-file connection: a TOML
 * configuration that selects our provider, and a JSON file that holds only the key. connection()
 * builds the ConnectionSpec once; it names both files, their writers, and the write order, auth
 * file then config file. codex_config_edit edits the user's TOML in place and drops the blocking
 * keys while connected. It adds them to the managed keys so a disconnect brings them back.
 * describe and detect_codex build the detection record. read_answer takes the reply from the
 * answer file, and the model and provider from a header on standard error.
 */
#include "agents/catalog/agents/codex.h"

#include <algorithm>
#include <array>

#include "agents/catalog/agent_output.h"
#include "agents/formats/settings_parse.h"
#include "agents/formats/toml_config.h"
#include "agents/formats/toml_edit.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;
using Base = Place::Base;

// A top-level key whose value, other than `keeps`, takes the connection away from Codex.
struct Blocking {
  const char* key;
  const char* keeps;  // nullptr: any value blocks
};
// A key absent from the user's file is left alone. `profile` blocks with any value; the other two
// block unless they hold exactly the string in `keeps`.
constexpr Blocking blocking_keys[] = {
    {"profile", nullptr},
    {"forced_login_method", "api"},
    {"cli_auth_credentials_store", "file"},
};

// These are positions in connection().files. write_order, stored_key, model and the writers all
// index by them, so they must match the order of the files list.
constexpr std::size_t config_file = 0;
constexpr std::size_t auth_file = 1;

// Adapts codex_config_edit to FileWriter. The key in `values` is not used here, because write_auth
// writes it to the other file.
Result<EditedText> write_config(std::string_view existing, const ConnectionValues& values) {
  return codex_config_edit(existing, values.model, values.root);
}

// auth.json is the key alone.
Result<EditedText> write_auth(std::string_view, const ConnectionValues& values);

// The connection scene the page shows: our provider with a model of the domestic scene, ours
// with another, or the user's own sign-in.
void describe(const FileTexts& texts, bool config_exists, json& record);

// The base URL of the provider Codex uses; without one, its own.
std::optional<std::string> service_address(std::string_view text) {
  // Follows model_provider to the table of that name under model_providers and returns its
  // base_url. For example, model_provider = "larkspan" with a [model_providers.larkspan] base_url
  // of "R/v1" gives "R/v1". Text that does not parse, an unset provider, a missing table or a
  // table without base_url each give none.
  auto document = parse_toml(text);
  if (!document) return std::nullopt;
  auto provider = toml_string_at(*document, "model_provider");
  const toml::value* providers = toml_child(*document, "model_providers");
  const toml::value* chosen = provider && providers ? toml_child(*providers, *provider) : nullptr;
  return chosen ? toml_string_at(*chosen, "base_url") : std::nullopt;
}

const ConnectionSpec& connection() {
  // Built once, on first call. The config file counts as ours when model_provider equals
  // "larkspan" or when a [model_providers.larkspan] table exists; either one alone is enough.
  static const ConnectionSpec spec{
      .group = "codex",
      .files =
          {
              {.path = ".codex/config.toml",
               .ours = {{"model_provider"},
                        {"model"},
                        {"review_model"},
                        {"model_providers", "larkspan"}},
               .marks = {{.key = {"model_provider"},
                          .test = ConnectionMark::Test::equals,
                          .value = "larkspan"},
                         {.key = {"model_providers", "larkspan"}}},
               .write = write_config,
               // The key lives in auth.json, so config.toml is not made private.
               .access = FileAccess::standard,
               .service_address = service_address},
              {.path = ".codex/auth.json",
               .ours = {{"OPENAI_API_KEY"}},
               .write = write_auth,
               .access = FileAccess::private_to_user},
          },
      // The key file first: the provider in config.toml is what makes Codex use it.
      .write_order = {auth_file, config_file},
      .stored_key = {.file = auth_file, .key = {"OPENAI_API_KEY"}},
      .model = ValueAt{.file = config_file, .key = {"model"}},
      .describe = describe,
  };
  return spec;
}

Result<EditedText> write_auth(std::string_view, const ConnectionValues& values) {
  // The existing text is ignored. The whole file is rewritten with only the key, and it is never
  // reported as having replaced an unparsable file.
  return EditedText{.text = codex_auth_text(values.api_key),
                    .replaced_unparsable = false,
                    .ours = connection().files[auth_file].ours};
}

void describe(const FileTexts& texts, bool config_exists, json& record) {
  // authExists is set first and in every case. It is true only for a stored key that is present
  // and non-empty.
  auto key = value_in(connection(), texts, connection().stored_key);
  record["authExists"] = key && !key->empty();
  // Without a readable config file, or with one that does not parse, the record gets no
  // configuredScene.
  if (!config_exists || !texts[config_file]) return;
  auto document = parse_toml(*texts[config_file]);
  if (!document) return;
  const auto domestic = domestic_scene_models();
  auto model = toml_string_at(*document, "model");
  // A missing or different model_provider means the user's own sign-in. With our provider, a model
  // found in the domestic list picks the domestic scene; any other model, or none, picks the gpt
  // scene.
  if (toml_string_at(*document, "model_provider") != "larkspan") {
    record["configuredScene"] = "openai-login";
  } else if (model && std::find(domestic.begin(), domestic.end(), *model) != domestic.end()) {
    record["configuredScene"] = "pellora-domestic";
  } else {
    record["configuredScene"] = "pellora-gpt";
  }
}

// Codex's answer is the final message it writes to the answer file; what it prints is no
// answer. It prints a header to standard error between two "--------" lines: "model: ...",
// "provider: ...".
AgentAnswer read_answer(std::string_view, std::string_view err,
                        std::optional<std::string_view> answer_file) {
  AgentAnswer answer;
  answer.reply = std::string(trim_blanks(answer_file.value_or("")));
  // `inside` turns on at the first "--------" line, and the loop stops at the second, so only the
  // lines between them are read. For the lines x, --------, model: m, provider: p, --------,
  // model: z, the answer gets model "m" and provider "p".
  bool inside = false;
  while (!err.empty()) {
    const std::size_t end = err.find('\n');
    std::string_view line = trim_blanks(err.substr(0, end));
    // Drops the line and its newline. A last line with no newline empties `err` and ends the loop.
    err.remove_prefix(end == std::string_view::npos ? err.size() : end + 1);
    if (line == "--------") {
      if (inside) break;
      inside = true;
      continue;
    }
    if (!inside) continue;
    // The offsets 7 and 10 are the lengths of the "model: " and "provider: " prefixes.
    if (line.starts_with("model: ")) answer.model = std::string(trim_blanks(line.substr(7)));
    if (line.starts_with("provider: ")) answer.provider = std::string(trim_blanks(line.substr(10)));
  }
  return answer;
}

constexpr std::string_view download_page = "https://chatgpt.com/codex";

const std::array<AgentSpec, 2>& agents() {
  static const std::array<AgentSpec, 2> specs{{
      {
          .id = "codex-cli",
          .display_name = "Codex CLI",
          .kind = AgentKind::command_line,
          // The page's first versions sent "native" for the Codex CLI's restore.
          .restore_aliases = {"native"},
          .connection = &connection(),
          .program = "codex",
          .versions = {{.kind = VersionSource::Kind::npm_package, .name = "@openai/codex"}},
          .tries = TrySpec{.arguments = {"exec", "--skip-git-repo-check", "--sandbox", "read-only",
                                         "--color", "never", "--output-last-message",
                                         answer_file_argument, prompt_argument},
                           .read_answer = read_answer},
          .download_page = download_page,
      },
      {
          .id = "codex-desktop",
          .display_name = "Codex Desktop",
          .kind = AgentKind::desktop,
          .connection = &connection(),
          // Per-user installs first, then system-wide ones.
          .installs = {.windows = {{Base::local_app_data, "Programs/Codex/Codex.exe"},
                                   {Base::local_app_data, "Programs/codex/Codex.exe"},
                                   {Base::local_app_data, "Microsoft/WindowsApps/Codex.exe"},
                                   {Base::local_app_data, "OpenAI/Codex/Codex.exe"}},
                       .other = {{Base::home, "Applications/Codex.AppImage"},
                                 {Base::home, ".local/bin/codex-desktop"},
                                 {Base::absolute, "/opt/Codex/codex"},
                                 {Base::absolute, "/usr/bin/codex-desktop"}}},
          // Codex reads its configuration only when it starts.
          .quit_image_name = "Codex.exe",
          .download_page = download_page,
      },
  }};
  return specs;
}

}  // namespace

std::span<const AgentSpec> codex_agents() { return agents(); }

json detect_codex(platform::Platform& os) {
  // Relies on the order of the array in agents(): the command-line record first, the desktop
  // record second.
  const AgentSpec& cli = agents()[0];
  const AgentSpec& desktop_app = agents()[1];
  const bool found_cli = os.find_on_path(cli.program).has_value();
  bool desktop = false;
  // The desktop app counts as installed when any place for this OS exists. The search stops at the
  // first one found.
  for (const auto& candidate : place_paths(os, desktop_app.installs)) {
    if (os.exists(candidate)) {
      desktop = true;
      break;
    }
  }
  // This file sets no folder variable, so the path is its path under the home folder.
  const std::string config_path = connection_file_path(os, connection().files[config_file]);
  const bool config_exists = os.exists(config_path);

  json evidence = json::array();
  if (found_cli) evidence.push_back("codex CLI found on PATH");
  if (desktop) evidence.push_back("Codex desktop app found");
  if (config_exists) evidence.push_back("Codex config found");

  // Everything sits under "native". The "wsl" part is always reported unavailable, with null
  // paths.
  return json{
      {"native",
       {
           {"available", found_cli || desktop || os.exists(config_path)},
           {"cliInstalled", found_cli},
           {"configExists", config_exists},
           {"configPath", config_path},
           {"desktopInstalled", desktop},
           {"evidence", std::move(evidence)},
       }},
      {"platform", os.name()},
      {"wsl",
       {{"available", false},
        {"configPath", nullptr},
        {"evidence", json::array()},
        {"home", nullptr}}},
  };
}

std::string codex_auth_text(std::string_view api_key) {
  // The JSON library serializes the key with invalid UTF-8 replaced instead of throwing, so any
  // key string gives a one-member object.
  return "{\n  \"OPENAI_API_KEY\": " +
         json(std::string(api_key)).dump(-1, ' ', false, json::error_handler_t::replace) + "\n}";
}

std::string codex_config_text(std::string_view model, std::string_view root) {
  const std::string quoted_model = toml_string(model);
  // base_url is the root with "/v1" added, so root "R" gives "R/v1". model and review_model get
  // the same quoted model.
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
  edited.ours = connection().files[config_file].ours;
  // When no user document comes back, the file is replaced by the full generated text, and nothing
  // of the user's is kept.
  const std::optional<toml::value> user = read_user_toml(existing, edited);
  if (!user) {
    edited.text = ours;
    return edited;
  }
  // Our four keys are set. Any blocking keys found below are removed.
  TomlConfigEdit edit{.set = edited.ours, .remove = {}};
  for (const Blocking& blocking : blocking_keys) {
    const toml::value* value = toml_child(*user, blocking.key);
    if (value == nullptr) continue;
    // A `keeps` value spares only a string equal to it. forced_login_method = "api" stays, while
    // any other string or a non-string value goes; `profile` goes with any value.
    if (blocking.keeps != nullptr && value->is_string() &&
        value->as_string().str == blocking.keeps) {
      continue;
    }
    edit.remove.push_back({blocking.key});
    // Adding the removed key to `ours` makes a disconnect give back the user's value for it.
    edited.ours.push_back({blocking.key});
  }
  auto text = toml_config_text(existing, ours, edit);
  // A failed in-place edit gives an error instead of an overwritten user file.
  if (!text) return Error{"Could not update the Codex configuration"};
  edited.text = std::move(*text);
  return edited;
}

}  // namespace larkspan::agents
