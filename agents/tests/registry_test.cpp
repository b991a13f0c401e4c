/*
 * Tests the agent registry. The first test checks every built-in agent record for the fields that
 * other code reads without checking, and that no id or alias is used twice. The second checks how
 * older names map to agents. The rest defines a complete test-only record (two connection files,
 * their writers and an answer reader) and registers it for one scope with AgentRegistration.
 * Detect, install, restore, launch, open_download and the try invocation then run through
 * native_dispatch and work from that record alone; once the registration object is destroyed, the
 * agent is unknown again.
 */
#include "agents/catalog/agents/registry.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "agents/catalog/catalog.h"
#include "agents/dispatch.h"
#include "agents/formats/dotenv.h"
#include "agents/tests/test_support.h"
#include "agents/tries/invocation.h"
#include "agents/tries/process.h"

namespace larkspan::agents {
namespace {

// Every agent record is whole: what the code that reads agent records takes for granted.
TEST(AgentSpecs, EveryBuiltInSpecIsWhole) {
  // Collects ids and aliases of all records together; insert reports false on a repeat, so an
  // alias equal to another agent's id fails as well.
  std::set<std::string_view> names;
  for (const AgentSpec* spec : agent_specs()) {
    SCOPED_TRACE(std::string(spec->id));
    EXPECT_TRUE(is_plain_name(spec->id));
    EXPECT_FALSE(spec->display_name.empty());
    EXPECT_TRUE(spec->download_page.starts_with("https://"));
    // The id is wrapped in a one-element vector so that it and the aliases go through the same
    // inner loop.
    for (auto name : {std::vector<std::string_view>{spec->id}, spec->aliases}) {
      for (auto id : name) EXPECT_TRUE(names.insert(id).second) << id << " names two agents";
    }
    // A command-line agent needs a program, versions and a try spec with an answer reader; any
    // other kind has no program and no tries, but needs install hints for both Windows and other
    // platforms.
    if (spec->kind == AgentKind::command_line) {
      EXPECT_FALSE(spec->program.empty());
      EXPECT_FALSE(spec->versions.empty());
      // ASSERT rather than EXPECT, because the next line dereferences tries and must not run when
      // it is empty.
      ASSERT_TRUE(spec->tries.has_value());
      EXPECT_NE(spec->tries->read_answer, nullptr);
    } else {
      EXPECT_TRUE(spec->program.empty());
      EXPECT_FALSE(spec->installs.windows.empty());
      EXPECT_FALSE(spec->installs.other.empty());
      EXPECT_FALSE(spec->tries.has_value());
    }

    // Stops before connection is dereferenced below.
    ASSERT_NE(spec->connection, nullptr);
    const ConnectionSpec& connection = *spec->connection;
    EXPECT_FALSE(connection.group.empty());
    ASSERT_FALSE(connection.files.empty());
    // Becomes true once any file has marks: detection needs at least one file that can show the
    // connection is present.
    bool tells = false;
    for (const auto& file : connection.files) {
      EXPECT_NE(file.write, nullptr) << file.path;
      EXPECT_FALSE(file.ours.empty()) << file.path;
      tells = tells || !file.marks.empty();
    }
    EXPECT_TRUE(tells) << "no file can tell that it holds the connection";
    // A non-empty write order must be a permutation of the file indices. Example: {1, 0} sorts to
    // {0, 1}, which equals iota for two files; {0, 0} or {0, 2} does not.
    if (!connection.write_order.empty()) {
      std::vector<std::size_t> order = connection.write_order;
      std::sort(order.begin(), order.end());
      std::vector<std::size_t> every(connection.files.size());
      std::iota(every.begin(), every.end(), std::size_t{0});
      EXPECT_EQ(order, every) << "the write order names each file once";
    }
    // stored_key.file and model->file are indices into files, so each must be below its size.
    EXPECT_LT(connection.stored_key.file, connection.files.size());
    EXPECT_FALSE(connection.stored_key.key.empty());
    if (connection.model) {
      EXPECT_LT(connection.model->file, connection.files.size());
    }
  }
}

// Stored data and the page keep older names: each means its agent where it always did, and only
// there.
TEST(AgentSpecs, AliasesMeanTheirAgent) {
  // An old alias resolves both as a catalog id and as a restore target. "native" is a restore
  // target only, since agent_spec has no record for it. An id that has no alias maps to itself.
  EXPECT_EQ(catalog_id("kimi-code"), "kimi-cli");
  EXPECT_EQ(restore_target_id("kimi-code"), "kimi-cli");
  EXPECT_EQ(restore_target_id("native"), "codex-cli");
  EXPECT_EQ(agent_spec("native"), nullptr);
  EXPECT_EQ(restore_target_id("opencode"), "opencode");
}

// ---- adding an agent: its record, registered, and nothing else --------------------------------

constexpr std::string_view service = "http://127.0.0.1:9";
// The same key goes to install as apiKey and to detect as currentApiKey, so detect can report
// keyMatchesCurrentContext as true.
constexpr std::string_view key = "sk-lumen0123456789abcdefgh";

// settings_object parses the existing text and sets replaced_unparsable through its out-parameter.
// Only "model" is listed in ours, so restore takes out that key and leaves the user's other keys.
Result<EditedText> write_lumen_settings(std::string_view existing, const ConnectionValues& values) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  settings["model"] = values.model;
  edited.text = pretty_settings(settings);
  edited.ours = {{"model"}};
  return edited;
}

// Writes two dotenv lines, the base URL being the root plus "/v1". If dotenv_literal cannot
// express a value, its error is returned before any edit is made. Each edit replaces the whole
// line NAME=literal.
Result<EditedText> write_lumen_env(std::string_view existing, const ConnectionValues& values) {
  const std::pair<std::string, std::string> lines[] = {{"LUMEN_API_KEY", values.api_key},
                                                       {"LUMEN_BASE_URL", values.root + "/v1"}};
  std::vector<DotenvEdit> edits;
  for (const auto& [name, value] : lines) {
    auto literal = dotenv_literal(name, value);
    if (!literal) return literal.error();
    edits.push_back({name, name + "=" + *literal});
  }
  return EditedText{.text = dotenv_edit(existing, edits),
                    .replaced_unparsable = false,
                    .ours = {{"LUMEN_API_KEY"}, {"LUMEN_BASE_URL"}}};
}

// Takes standard output as the whole reply; the other two parameters are ignored.
AgentAnswer read_lumen_answer(std::string_view out, std::string_view,
                              std::optional<std::string_view>) {
  return AgentAnswer{.reply = std::string(out)};
}

// File 0 is the settings file with standard access; file 1 is the .env holding the key, private to
// the user. Its mark tests that LUMEN_BASE_URL names the service, which is how detect can tell the
// connection. stored_key and model refer to files by index, as the first test requires.
const ConnectionSpec lumen_connection{
    .group = "lumen",
    .files = {{.path = ".lumen/settings.json",
               .ours = {{"model"}},
               .write = write_lumen_settings,
               .access = platform::FileAccess::standard},
              {.path = ".lumen/.env",
               .ours = {{"LUMEN_API_KEY"}, {"LUMEN_BASE_URL"}},
               .marks = {{.key = {"LUMEN_BASE_URL"}, .test = ConnectionMark::Test::names_service}},
               .write = write_lumen_env,
               .access = platform::FileAccess::private_to_user}},
    .stored_key = {.file = 1, .key = {"LUMEN_API_KEY"}},
    .model = ValueAt{.file = 0, .key = {"model"}},
};

// Command-line kind, so the program and the try spec are set; LUMEN_API_KEY is flagged secret.
const AgentSpec lumen{
    .id = "lumen-cli",
    .display_name = "Lumen CLI",
    .kind = AgentKind::command_line,
    .connection = &lumen_connection,
    .program = "lumen",
    .variables = {{.name = "LUMEN_API_KEY", .secret = true}},
    .tries = TrySpec{.arguments = {"ask", prompt_argument}, .read_answer = read_lumen_answer},
    .download_page = "https://lumen.example/download",
};

// Fixture with a temporary home and a recording platform that logs started processes and opened
// URLs and keeps a clock. context is declared last because it is built from references to os,
// settings and hooks, and members are initialised in declaration order.
class AddingAnAgent : public TempHome {
 protected:
  RecordingPlatform os;
  Settings settings = with_site_url(default_settings(), std::string(service));
  HostHooks hooks{};
  NativeContext context{os, settings, hooks};

  // Reports the dispatch error message, advances the clock by 10 so each operation sees a later
  // time, and returns null JSON on failure so that the caller's field checks fail instead of
  // throwing.
  json run(std::string_view op, const json& payload) {
    auto answer = native_dispatch(context, op, payload);
    EXPECT_TRUE(answer.has_value()) << op << ": " << (answer ? "" : answer.error().message);
    os.now += 10;
    return answer ? *answer : json();
  }
  json detect() { return run("detect", {{"agentId", "lumen-cli"}, {"currentApiKey", key}}); }
};

TEST_F(AddingAnAgent, DetectionConnectAndRestoreNeedOnlyItsSpec) {
  // The registration lasts to the end of the test; the program is put under bin_ so that detect
  // can find it.
  const AgentRegistration registration(lumen);
  put(".lumen/settings.json", "{\"theme\": \"dark\"}");
  const fs::path program = put_program(bin_ / "lumen");

  // Before install, detect reports the record's first file as configPath and the found program,
  // and no connection.
  json found = detect();
  EXPECT_EQ(found["agentName"], "Lumen CLI");
  EXPECT_EQ(found["configPath"], home(".lumen/settings.json"));
  EXPECT_EQ(found["installPath"], program.string());
  EXPECT_EQ(found["cliInstalled"], true);
  EXPECT_EQ(found["configuredForLarkspan"], false);

  const json installed = run("install", {{"agentId", "lumen-cli"},
                                         {"modelApiBaseUrl", std::string(service) + "/v1"},
                                         {"apiKey", key},
                                         {"model", "m-1"}});
  EXPECT_EQ(installed["ok"], true);
  EXPECT_EQ(dotenv_value(get(".lumen/.env"), "LUMEN_BASE_URL"), std::string(service) + "/v1");
  found = detect();
  EXPECT_EQ(found["configuredForLarkspan"], true);
  EXPECT_EQ(found["keyMatchesCurrentContext"], true);
  EXPECT_EQ(found["configuredModel"], "m-1");

  // What the user changes while connected outlives the disconnect; the model is ours.
  put(".lumen/settings.json", "{\"model\": \"m-1\", \"theme\": \"dark\", \"font\": 14}");
  // The user's theme and font survive restore, "model" is removed as ours, and the .env that
  // install created is deleted.
  const json restored = run("restore", {{"target", "lumen-cli"}});
  EXPECT_EQ(restored["ok"], true) << restored;
  EXPECT_EQ(json::parse(get(".lumen/settings.json")), json({{"theme", "dark"}, {"font", 14}}));
  EXPECT_FALSE(fs::exists(home_ / ".lumen/.env"));
  EXPECT_EQ(detect()["configuredForLarkspan"], false);

  // The process actions and the try read the same agent record.
  run("launch", {{"agentId", "lumen-cli"}});
  run("open_download", {{"agentId", "lumen-cli"}});
  // Launch starts the program found at detect, with no arguments.
  EXPECT_EQ(os.started, (std::vector<std::vector<std::string>>{{program.string()}}));
  EXPECT_EQ(os.opened_urls, std::vector<std::string>{"https://lumen.example/download"});
  EXPECT_TRUE(openable_path(os, home(".lumen/settings.json")).has_value());
  // The argv is the program followed by the record's try arguments, with prompt_argument replaced
  // by the prompt "hi".
  auto invocation = try_invocation(os, "lumen-cli", program.string(), "/tmp/t", "hi");
  ASSERT_TRUE(invocation);
  EXPECT_EQ(invocation->argv, (std::vector<std::string>{program.string(), "ask", "hi"}));
}

TEST_F(AddingAnAgent, IsUnknownOnceItsRegistrationEnds) {
  { const AgentRegistration registration(lumen); }
  EXPECT_EQ(detect()["configPath"], home(".lumen-cli/config"));
  auto refused = native_dispatch(context, "install", json{{"agentId", "lumen-cli"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unsupported agent: lumen-cli");
}

}  // namespace
}  // namespace larkspan::agents
