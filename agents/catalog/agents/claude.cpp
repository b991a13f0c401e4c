/*
 * Describes the two agents that share one settings.json connection, and writes that file. Both
 * agent records point at the single ConnectionSpec that connection() builds. The writer sets four
 * keys inside the `env` object and keeps the user's other members. service_address reads the same
 * `env` block back to find where requests go. read_answer turns the JSON object that the
 * command-line agent prints into an AgentAnswer. claude_settings_text, the only writer, takes its
 * list of our keys from the connection, so a disconnect gives back exactly those keys.
 */
#include "agents/catalog/agents/claude.h"

#include <array>

#include "agents/catalog/agent_output.h"
#include "agents/formats/settings_parse.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using Base = Place::Base;

// Adapts the public writer to the FileWriter signature. The model in `values` is not used, since
// this connection records no model.
Result<EditedText> write_settings(std::string_view existing, const ConnectionValues& values) {
  return claude_settings_text(existing, values.root, values.api_key);
}

// Claude Code sends its requests where env.ANTHROPIC_BASE_URL says.
std::optional<std::string> service_address(std::string_view text) {
  // Text that does not parse gives none, and so does an `env` member that is missing or not an
  // object. None means the file names no address.
  auto settings = parse_settings_json(text);
  if (!settings) return std::nullopt;
  auto env = settings->find("env");
  return env != settings->end() && env->is_object() ? string_at(*env, "ANTHROPIC_BASE_URL")
                                                    : std::nullopt;
}

const ConnectionSpec& connection() {
  // Built on first call and kept for the rest of the run, so both agent records and the writer
  // share one instance. Only the base URL serves as a mark, and the key is read back from
  // ANTHROPIC_AUTH_TOKEN.
  static const ConnectionSpec spec{
      .group = "claude",
      .files = {{.path = ".claude/settings.json",
                 .ours = {{"env", "ANTHROPIC_BASE_URL"},
                          {"env", "ANTHROPIC_AUTH_TOKEN"},
                          {"env", "ANTHROPIC_API_KEY"},
                          {"env", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"}},
                 .marks = {{.key = {"env", "ANTHROPIC_BASE_URL"},
                            .test = ConnectionMark::Test::names_service}},
                 .write = write_settings,
                 .access = platform::FileAccess::private_to_user,
                 .service_address = service_address}},
      .stored_key = {.file = 0, .key = {"env", "ANTHROPIC_AUTH_TOKEN"}},
  };
  return spec;
}

// Claude Code's answer is its "result" object: the reply in "result", the models in
// "modelUsage". Anything else it printed is no answer.
AgentAnswer read_answer(std::string_view out, std::string_view, std::optional<std::string_view>) {
  AgentAnswer answer;
  auto result = printed_object(out);
  // Output with no object gives an empty answer, and so does an object whose "type" is not
  // "result". Stray printing therefore never counts as a reply.
  if (!result || string_at(*result, "type") != "result") return answer;
  answer.reply = string_at(*result, "result").value_or("");
  auto error = result->find("is_error");
  // The error flag is set only by a boolean true. A missing member or a string "true" counts as no
  // error.
  answer.error = error != result->end() && error->is_boolean() && error->get<bool>();
  if (auto usage = result->find("modelUsage"); usage != result->end()) {
    // Each model entry is scored by its outputTokens.
    answer.model =
        busiest_model(*usage, [](const json& entry) { return number_at(entry, "outputTokens"); });
  }
  return answer;
}

constexpr std::string_view download_page = "https://claude.ai/download";

}  // namespace

std::span<const AgentSpec> claude_agents() {
  // Both records share &connection(), so connecting either one writes the same file. The desktop
  // record has no program and no tries, so it is found only at its install places and cannot be
  // tried.
  static const std::array<AgentSpec, 2> specs{{
      {
          .id = "claude-cli",
          .display_name = "Claude Code",
          .kind = AgentKind::command_line,
          .connection = &connection(),
          .program = "claude",
          // Claude Code's own installer puts it here, which PATH may not hold.
          .installs = {.windows = {{Base::home, ".local/bin/claude.exe"}},
                       .other = {{Base::home, ".local/bin/claude"}}},
          .versions = {{.kind = VersionSource::Kind::versions_folder, .name = "claude"},
                       {.kind = VersionSource::Kind::npm_package,
                        .name = "@anthropic-ai/claude-code"}},
          // "--tools" takes a list: "--" ends it before the prompt.
          .tries = TrySpec{.arguments = {"--print", "--output-format", "json", "--tools", "", "--",
                                         prompt_argument},
                           .read_answer = read_answer},
          .download_page = download_page,
      },
      {
          .id = "claude-desktop",
          .display_name = "Claude Desktop",
          .kind = AgentKind::desktop,
          .connection = &connection(),
          // Per-user installs first, then system-wide ones.
          .installs = {.windows = {{Base::local_app_data, "Programs/Claude/Claude.exe"},
                                   {Base::local_app_data, "AnthropicClaude/claude.exe"},
                                   {Base::local_app_data, "Programs/claude-desktop/Claude.exe"}},
                       .other = {{Base::home, "Applications/Claude.AppImage"},
                                 {Base::home, ".local/bin/claude-desktop"},
                                 {Base::absolute, "/opt/Claude/claude-desktop"},
                                 {Base::absolute, "/usr/bin/claude-desktop"}}},
          .download_page = download_page,
      },
  }};
  return specs;
}

EditedText claude_settings_text(std::string_view existing, std::string_view root,
                                std::string_view api_key) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  json& env = object_member(settings, "env");
  env["ANTHROPIC_BASE_URL"] = std::string(root);
  env["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
  // ANTHROPIC_API_KEY is written as an empty string rather than removed. It is one of our keys, so
  // a disconnect gives back whatever value the user had.
  env["ANTHROPIC_API_KEY"] = "";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  edited.text = pretty_settings(settings);
  // The key list comes from the connection record: the same four keys set above.
  edited.ours = connection().files[0].ours;
  return edited;
}

}  // namespace larkspan::agents
