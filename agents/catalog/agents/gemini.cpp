/*
 * Describes the command-line agent whose connection spans two files. A JSON settings file selects
 * API-key sign-in and the model; a dotenv file carries the key and the base URL. connection()
 * fixes the order, settings then dotenv, and reads the stored key and the service address from the
 * dotenv file. gemini_settings_text edits the user's JSON in place where it can, and otherwise
 * prints it whole. gemini_env_text replaces our assignments line by line and checks that they read
 * back unchanged. read_answer pulls the reply, the error flag and the model from the JSON object
 * the agent prints.
 */
#include "agents/catalog/agents/gemini.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "agents/catalog/agent_output.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/utf8.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

constexpr std::size_t settings_file = 0;
constexpr std::size_t env_file = 1;

// Only the model goes to the settings file; the root and the key belong to the dotenv file.
Result<EditedText> write_settings(std::string_view existing, const ConnectionValues& values) {
  return gemini_settings_text(existing, values.model);
}

Result<EditedText> write_env(std::string_view existing, const ConnectionValues& values);

std::optional<std::string> service_address(std::string_view text) {
  // The address comes from the dotenv file alone. It is none when GOOGLE_GEMINI_BASE_URL is not
  // assigned there.
  return dotenv_value(text, "GOOGLE_GEMINI_BASE_URL");
}

const ConnectionSpec& connection() {
  // The settings file has no marks, so only the base URL in the dotenv file tells that our
  // connection is present.
  static const ConnectionSpec spec{
      .group = "gemini",
      // settings.json first: `.env`, written last, is what carries the connection.
      .files = {{.path = ".gemini/settings.json",
                 .ours = {{"security", "auth", "selectedType"}, {"model", "name"}},
                 .write = write_settings,
                 .access = platform::FileAccess::private_to_user},
                {.path = ".gemini/.env",
                 .ours = {{"GEMINI_API_KEY"}, {"GOOGLE_GEMINI_BASE_URL"}},
                 .marks = {{.key = {"GOOGLE_GEMINI_BASE_URL"},
                            .test = ConnectionMark::Test::names_service}},
                 .write = write_env,
                 .access = platform::FileAccess::private_to_user,
                 .service_address = service_address}},
      .stored_key = {.file = env_file, .key = {"GEMINI_API_KEY"}},
      // Gemini CLI takes an object: {"model": {"name": ...}}.
      .model = ValueAt{.file = settings_file, .key = {"model", "name"}},
  };
  return spec;
}

Result<EditedText> write_env(std::string_view existing, const ConnectionValues& values) {
  auto env = gemini_env_text(existing, values.root, values.api_key);
  // A value that cannot be written as a dotenv literal, or that does not read back unchanged,
  // becomes this writer's error.
  if (!env) return env.error();
  return EditedText{.text = std::move(*env),
                    .replaced_unparsable = false,
                    .ours = connection().files[env_file].ours};
}

// Gemini CLI's answer is the JSON object it prints: the reply in "response", the models in
// "stats". Anything else is no answer.
AgentAnswer read_answer(std::string_view out, std::string_view, std::optional<std::string_view>) {
  AgentAnswer answer;
  auto result = printed_object(out);
  if (!result) return answer;
  answer.reply = string_at(*result, "response").value_or("");
  // The error flag is true whenever the object has an "error" member, whatever its value.
  answer.error = result->contains("error");
  auto stats = result->find("stats");
  if (stats != result->end() && stats->is_object() && stats->contains("models")) {
    // The main conversation's model; helpers (routing, summaries) may use others.
    answer.model = busiest_model((*stats)["models"], [](const json& entry) {
      auto roles = entry.find("roles");
      const bool main = roles != entry.end() && roles->is_object() && roles->contains("main");
      auto tokens = entry.find("tokens");
      const double total =
          tokens != entry.end() && tokens->is_object() ? number_at(*tokens, "total") : 0.0;
      // Main-role entries get 1e12 added. So a main entry with 50 total tokens scores 1e12 + 50,
      // above a helper with 10,000; total tokens decide only between entries of the same kind.
      return (main ? 1e12 : 0.0) + total;
    });
  }
  return answer;
}

}  // namespace

std::span<const AgentSpec> gemini_agents() {
  static const std::array<AgentSpec, 1> specs{{
      {
          .id = "gemini-cli",
          .display_name = "Gemini CLI",
          .kind = AgentKind::command_line,
          .connection = &connection(),
          .program = "gemini",
          .versions = {{.kind = VersionSource::Kind::npm_package, .name = "@google/gemini-cli"}},
          .variables = {{.name = "GEMINI_API_KEY", .secret = true},
                        {.name = "GOOGLE_API_KEY", .secret = true},
                        {.name = "GOOGLE_GEMINI_BASE_URL", .secret = false}},
          .tries =
              TrySpec{
                  .arguments = {"--prompt", prompt_argument, "--output-format", "json"},
                  // Trusts the folder for this run only; nothing is written to the user's trusted
                  // folders.
                  .environment = {{"GEMINI_CLI_TRUST_WORKSPACE", "true"}},
                  .read_answer = read_answer,
              },
          .download_page = "https://github.com/google-gemini/gemini-cli",
      },
  }};
  return specs;
}

EditedText gemini_settings_text(std::string_view existing, std::string_view model) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  // The full object is always built first. It serves as the fallback text, and it is also passed
  // to edited_in_place.
  object_member(object_member(settings, "security"), "auth")["selectedType"] = "gemini-api-key";
  object_member(settings, "model")["name"] = std::string(model);
  std::optional<std::string> kept;
  // In-place editing is tried only for a non-blank file that parsed. A blank or replaced file is
  // printed whole from `settings`.
  if (!blank_document(existing) && !edited.replaced_unparsable) {
    // Gemini CLI reads the file with JSON.parse, which fails on a byte-order mark.
    existing = without_bom(existing);
    kept = edited_in_place(existing,
                           {{{"model", "name"}, std::string(model)},
                            {{"security", "auth", "selectedType"}, "gemini-api-key"}},
                           settings);
  }
  // When edited_in_place gives nothing, the rebuilt object is printed whole instead.
  edited.text = kept ? std::move(*kept) : pretty_settings(settings);
  edited.ours = connection().files[settings_file].ours;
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
    // A value with no dotenv literal fails the whole write with that literal's error.
    auto literal = dotenv_literal(name, value);
    if (!literal) return literal.error();
    // Each edit carries the name to find and the complete replacement line, such as
    // GEMINI_API_KEY= followed by the literal.
    edits.push_back({std::string(name), std::string(name) + "=" + *literal});
  }
  std::string out = dotenv_edit(existing, edits);
  // Read back as the agent reads it.
  for (const auto& [name, value] : ours) {
    // Parses the result with the same reader that service_address uses. A mismatch for either name
    // fails the write instead of producing a file the agent would read differently.
    if (dotenv_value(out, name) != std::optional<std::string>(value)) {
      return Error{std::string(name) +
                   " cannot be written to .env so that it reads back unchanged"};
    }
  }
  return out;
}

}  // namespace larkspan::agents
