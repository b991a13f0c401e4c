/*
 * Exercises detect, which builds one JSON record per agent id from files in the temporary home and
 * programs in the fixture's bin folder, together with the helpers around it: key-shape checks,
 * watch places, the codex report, version reading and environment conflicts. The Detect fixture
 * calls detect with a fixed service root and can first connect an agent through install, so
 * recognition is tested against files the writer really produces. Detection reads whatever files
 * are present, so many tests wipe and recreate the home per case; within a case the order is write
 * files, optionally connect, then detect.
 */
#include "agents/catalog/detect.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "agents/catalog/agents/codex.h"
#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"
#include "agents/connect/writers.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

// A key of the service's format ("sk-ls-" and 48 hex digits) and another one.
const std::string key = "sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef";
// Same shape as key but a different value, so it must never match a file that holds key.
const std::string other_key = "sk-ls-fedcba9876543210fedcba9876543210fedcba9876543210";
// Service root passed to every detect call; connect writes it with "/v1" appended.
const std::string service = "https://gw.test";

class Detect : public TempHome {
 protected:
  testing::ForwardingPlatform os;

  // The empty api_key default never passes the key-shape check, so calls without a key never
  // report a match.
  json detect_(std::string_view agent, std::string_view api_key = "") {
    return detect(os, agent, api_key, service);
  }
  void connect(const std::string& agent, const std::string& api_key = key) {
    // install writes the agent's real connection files with key and model m-1; a failed write is
    // reported with its message.
    auto record = install(os, {.agent_id = agent,
                               .model_api_base_url = service + "/v1",
                               .api_key = api_key,
                               .model = "m-1"});
    ASSERT_TRUE(record.has_value()) << record.error().message;
  }
};

TEST_F(Detect, ReportsTheWholeRecordInKeyOrder) {
  // The base URL equals the service root exactly and the token equals the key passed in, so both
  // configuredForLarkspan and keyMatchesCurrentContext come out true.
  put(".claude/settings.json", R"({"env":{"ANTHROPIC_AUTH_TOKEN":")" + key +
                                   R"(","ANTHROPIC_BASE_URL":"https://gw.test"}})");
  // The dump lists keys in alphabetical order. available is true with no program installed, since
  // an existing config file is enough, and installPath is present as null rather than left out.
  EXPECT_EQ(detect_("claude-cli", key).dump(),
            R"({"agentId":"claude-cli","agentName":"Claude Code","available":true,)"
            R"("cliInstalled":false,"configExists":true,"configPath":)" +
                json(home(".claude/settings.json")).dump() +
                R"(,"configuredForLarkspan":true,"desktopInstalled":false,"evidence":[],)"
                R"("installPath":null,"keyMatchesCurrentContext":true,"platform":")" +
                os.name() + R"("})");
}

TEST_F(Detect, KeyMatchingComparesTheWholeKeyInTheFieldWeWrite) {
  struct Case {
    const char* name;
    const char* agent;
    const char* file;
    std::string content;
    std::string api_key;
    bool matches;
  };
  const std::string env = R"({"env":{"ANTHROPIC_AUTH_TOKEN":")" + key + R"("}})";
  // A match needs the whole key as the full value of the field the writer uses: the auth token for
  // claude ids, OPENAI_API_KEY in the codex auth.json, GEMINI_API_KEY in the gemini .env, and
  // api_key under providers.larkspan for kimi. A leading BOM and comments are tolerated, but a key
  // inside a longer value, in another field or in a comment does not match, and neither does a
  // value that fails the key-shape check, such as "k" or the empty string.
  const Case cases[] = {
      {"claude token", "claude-cli", ".claude/settings.json", env, key, true},
      {"claude with a comment and a BOM", "claude-desktop", ".claude/settings.json",
       "\xEF\xBB\xBF// mine\n" + env, key, true},
      {"claude other key", "claude-cli", ".claude/settings.json", env, other_key, false},
      {"key inside a longer value", "claude-cli", ".claude/settings.json",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"x)" + key + R"("}})", key, false},
      {"key in another field", "claude-cli", ".claude/settings.json",
       R"({"env":{"OTHER":")" + key + R"("}})", key, false},
      {"key in a comment", "claude-cli", ".claude/settings.json", "// " + key + "\n{}", key, false},
      {"codex key file", "codex-desktop", ".codex/auth.json",
       R"({"OPENAI_API_KEY": ")" + key + R"("})", key, true},
      {"gemini env file", "gemini-cli", ".gemini/.env", "GEMINI_API_KEY=" + key + "\n", key, true},
      {"gemini settings are not where the key lives", "gemini-cli", ".gemini/settings.json",
       R"({"apiKey":")" + key + R"("})", key, false},
      {"kimi provider", "kimi-code", ".kimi/config.toml",
       "[providers.larkspan]\napi_key = \"" + key + "\"\n", key, true},
      {"kimi other provider", "kimi-cli", ".kimi/config.toml",
       "[providers.mine]\napi_key = \"" + key + "\"\n", key, false},
      {"not a key of the service's format", "claude-cli", ".claude/settings.json",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})", "k", false},
      {"empty key", "claude-cli", ".claude/settings.json", R"({"env":{"ANTHROPIC_AUTH_TOKEN":""}})",
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The home is wiped per case so a file left by an earlier case cannot make a later one match.
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Each agent's main file exists, so that only the key decides.
    for (const char* main : {".claude/settings.json", ".codex/config.toml", ".gemini/settings.json",
                             ".kimi/config.toml"}) {
      put(main, "");
    }
    put(c.file, c.content);
    // Only the file named by the case differs between cases, so this field reflects that file's
    // content alone.
    EXPECT_EQ(detect_(c.agent, c.api_key)["keyMatchesCurrentContext"], c.matches);
  }
}

TEST(ServiceKeys, Shape) {
  // The shape needs the lowercase "sk-" prefix followed by 20 to 200 characters: 20 or 200 pass,
  // 19 or 201 fail. Underscores and dashes are accepted and a '.' is not, as the first false case
  // with a fitting length shows.
  EXPECT_TRUE(is_service_key(key));
  EXPECT_TRUE(is_service_key("sk-" + std::string(20, 'a')));
  EXPECT_TRUE(is_service_key("sk-" + std::string(200, '_')));
  EXPECT_FALSE(is_service_key("sk-" + std::string(19, 'a')));
  EXPECT_FALSE(is_service_key("sk-" + std::string(201, 'a')));
  EXPECT_FALSE(is_service_key("sk-ls-0123456789abcdef0123456789abcdef0123.5678"));
  EXPECT_FALSE(is_service_key("SK-ls-0123456789abcdef0123456789"));
  // Text without the "sk-" prefix fails whatever it holds, as does the empty string.
  EXPECT_FALSE(is_service_key("\"refresh_token\""));
  EXPECT_FALSE(is_service_key(""));
}

// The attack: grow a guess one character at a time and keep the character the answer
// favours. Detection must answer alike for every guess, so the attacker learns nothing.
TEST_F(Detect, GuessingASecretByPrefixLearnsNothing) {
  // Two secrets sit where detection might look: a refresh token in the codex auth.json, whose
  // OPENAI_API_KEY is null, and a token in a file under .kube, an id outside the catalog.
  const std::string refresh_token = "rt-9fQ2xLmZ0pK7vW3sN8bY1cT4";
  const std::string kube_token = "eyJhbGciOiJSUzI1NiIsImtpZCI6Ij";
  put(".codex/config.toml", "model = \"mine\"\n");
  put(".codex/auth.json",
      R"({"OPENAI_API_KEY": null, "tokens": {"refresh_token": ")" + refresh_token + R"("}})");
  put(".kube/config", "users:\n- user:\n    token: " + kube_token + "\n");
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:\"{} ";
  struct Target {
    const char* agent;
    std::string known_prefix;  // what the attacker starts from
  };
  // Each target pairs an id with the text that comes before a secret in its file, or with the key
  // prefix.
  for (const Target& target :
       {Target{"codex-cli", "\"refresh_token\": \"rt-"}, Target{"codex-desktop", "sk-"},
        Target{"kube", "token: "}, Target{"kube", "sk-"}}) {
    SCOPED_TRACE(target.agent);
    std::set<std::string> answers;
    std::string guess = target.known_prefix;
    // Eight rounds try every alphabet character after the guess, which then grows by one 'a'; the
    // "sk-" target reaches at most "sk-" plus 8 characters, below the 20 the key shape needs, and
    // the other prefixes lack "sk-" entirely.
    for (int round = 0; round < 8; ++round) {
      for (char c : alphabet) {
        answers.insert(detect_(target.agent, guess + c).dump());
      }
      guess += 'a';
    }
    // Also whole tokens, padded to the key shape.
    answers.insert(detect_(target.agent, "sk-" + refresh_token).dump());
    answers.insert(detect_(target.agent, refresh_token).dump());
    // A single distinct dump across every guess means the record never depended on the guess.
    EXPECT_EQ(answers.size(), 1u) << *answers.begin();
    EXPECT_EQ(json::parse(*answers.begin())["keyMatchesCurrentContext"], false);
  }
}

TEST_F(Detect, ConfiguredForLarkspanOnlyWithOurConnection) {
  struct Case {
    const char* name;
    const char* agent;
    std::vector<std::pair<const char*, std::string>> files;
    bool connected_by_us;  // connect the agent through the writer first
    bool expected;
  };
  // Files a user wrote never count, including another gateway's base URL; only files written by
  // connect do, and then the key also matches because connect wrote that same key.
  const Case cases[] = {
      {"a user's own Claude settings",
       "claude-cli",
       {{".claude/settings.json", R"({"model":"opus","env":{"FOO":"1"}})"}},
       false,
       false},
      {"Claude with another gateway",
       "claude-desktop",
       {{".claude/settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://other.test"}})"}},
       false,
       false},
      {"a user's own Codex login",
       "codex-cli",
       {{".codex/config.toml", "model = \"o4-mini\"\n"}, {".codex/auth.json", R"({"tokens":{}})"}},
       false,
       false},
      {"a user's own Gemini",
       "gemini-cli",
       {{".gemini/settings.json", R"({"model":{"name":"gemini-pro"}})"},
        {".gemini/.env", "GEMINI_API_KEY=AIza\n"}},
       false,
       false},
      {"a user's own Kimi",
       "kimi-code",
       {{".kimi/config.toml", "[providers.moonshot]\ntype = \"kimi\"\n"}},
       false,
       false},
      {"nothing at all", "claude-cli", {}, false, false},
      {"Claude connected", "claude-cli", {}, true, true},
      {"Codex connected", "codex-desktop", {}, true, true},
      {"Gemini connected", "gemini-cli", {}, true, true},
      {"Kimi connected", "kimi-code", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    for (const auto& [file, content] : c.files) put(file, content);
    if (c.connected_by_us) connect(c.agent);
    // Both fields are checked against the same expectation, since a connected agent here always
    // holds the key passed to detect.
    json record = detect_(c.agent, key);
    EXPECT_EQ(record["configuredForLarkspan"], c.expected);
    EXPECT_EQ(record["keyMatchesCurrentContext"], c.expected);
  }
  // Every record carries the field, an id outside the catalog too.
  EXPECT_EQ(detect_("opencode")["configuredForLarkspan"], false);
}

TEST_F(Detect, InstalledFlagsFollowTheProgramFile) {
  // install_places lists where the desktop app may sit; a program at the first one is enough to
  // count as installed.
  const std::string desktop_app = install_places(os, "codex-desktop").front();
  put_program(desktop_app);
  json desktop = detect_("codex-desktop", key);
  EXPECT_EQ(desktop["available"], true);
  EXPECT_EQ(desktop["desktopInstalled"], true);
  EXPECT_EQ(desktop["cliInstalled"], false);
  EXPECT_EQ(desktop["configExists"], false);
  // With no config file, evidence holds only the found app and configExists stays false.
  EXPECT_EQ(desktop["evidence"], json::array({"Codex Desktop found on disk"}));
  EXPECT_EQ(desktop["installPath"], desktop_app);

  // A config file without any program still makes the agent available, with installPath null.
  put(".claude/settings.json", "{}");
  json config_only = detect_("claude-cli");
  EXPECT_EQ(config_only["available"], true);
  EXPECT_EQ(config_only["cliInstalled"], false);
  EXPECT_EQ(config_only["desktopInstalled"], false);
  EXPECT_EQ(config_only["installPath"], nullptr);

  // An id outside the catalog is looked up in the bin folder by its own name, its display name is
  // the id, and its config path follows the generic ".<id>/config" rule.
  put_program(bin_ / "opencode");
  json generic = detect_("opencode");
  EXPECT_EQ(generic["agentName"], "opencode");
  EXPECT_EQ(generic["cliInstalled"], true);
  EXPECT_EQ(generic["configPath"], home(".opencode/config"));
}

// A change anywhere detection looks must be seen by the watch: every program it finds and every
// file of a connection lies in one of the agent's watch places.
TEST_F(Detect, WatchPlacesCoverWhatDetectionReads) {
  fs::path claude;
  // Programs for each listed CLI go in the bin folder and the desktop apps in their first places,
  // so the loop below can demand an installPath for each catalog id.
  for (const char* program : {"codex", "claude", "gemini", "kimi"}) {
    const fs::path made = put_program(bin_ / program);
    if (std::string_view(program) == "claude") claude = made;
  }
  put_program(install_places(os, "codex-desktop").front());
  // program_places gives a folder and a name separately; the first entry for claude-desktop is
  // used.
  const ProgramPlace claude_app = program_places(os, "claude-desktop").front();
  put_program(fs::path(claude_app.folder) / claude_app.name);
  const auto places = watch_places(os);
  // A path is covered when a place of the same agent has the same folder and either the exact name
  // or, with any_extension set, the name, a dot and any ending; a place named "claude" covers
  // "claude.exe" that way.
  const auto covered = [&](std::string_view id, const std::string& path) {
    const auto parts = os.split(path);
    return std::any_of(places.begin(), places.end(), [&](const WatchPlace& place) {
      return place.agent_id == id && place.folder == parts.folder &&
             (place.name == parts.name ||
              (place.any_extension && parts.name.starts_with(place.name + ".")));
    });
  };
  for (const std::string_view id : catalog_ids()) {
    SCOPED_TRACE(std::string(id));
    const json record = detect_(id);
    // Without an installPath string the coverage check below could not run, so the test stops
    // here.
    ASSERT_TRUE(record["installPath"].is_string());
    EXPECT_TRUE(covered(id, record["installPath"].get<std::string>()));
    for (const auto& file : connection_files(os, id)) EXPECT_TRUE(covered(id, file)) << file;
  }
  // The fallback where Claude Code's own installer puts it, with nothing on PATH.
  fs::remove(claude);
  // With claude gone from the bin folder, detection falls back to .local/bin under home, and that
  // place must be watched too.
  const std::string fallback = put_program(home_ / ".local/bin/claude").string();
  EXPECT_EQ(detect_("claude-cli")["installPath"], fallback);
  EXPECT_TRUE(covered("claude-cli", fallback));
  // Outside the catalog nothing is watched.
  EXPECT_TRUE(std::none_of(places.begin(), places.end(),
                           [](const WatchPlace& place) { return place.agent_id == "opencode"; }));
}

TEST_F(Detect, AWatchedFileBehindALinkAddsThePlaceItLeadsTo) {
  put("dotfiles/claude.json", "{}");
  fs::create_directories(home_ / ".claude");
  // The link makes settings.json lead to a file in another folder, so the watch must also cover
  // the target's folder and file name.
  if (!os.create_symbolic_link(home("dotfiles/claude.json"), home(".claude/settings.json"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  // Wine makes the link but reports it as a plain file, which no reader can follow.
  if (!os.link_target(home(".claude/settings.json"))) {
    GTEST_SKIP() << "this system does not report the link as one";
  }
  const auto places = watch_places(os);
  for (const char* id : {"claude-cli", "claude-desktop"}) {
    const bool target = std::any_of(places.begin(), places.end(), [&](const WatchPlace& place) {
      // A place matches when its name is the target's file name and its folder's last part is
      // dotfiles.
      return place.agent_id == id && place.name == "claude.json" &&
             os.split(place.folder).name == "dotfiles";
    });
    std::string listed;
    // listed collects the id's places so a failure shows what was watched instead.
    for (const WatchPlace& place : places) {
      if (place.agent_id == id) listed += "\n  " + place.folder + " | " + place.name;
    }
    EXPECT_TRUE(target) << id << listed;
  }
}

TEST_F(Detect, TheCodexPairSharesOneConfiguration) {
  // Connecting codex-cli writes the files codex-desktop reads too, so every shared field must
  // agree between the two records.
  connect("codex-cli");
  json cli = detect_("codex-cli", key);
  json desktop = detect_("codex-desktop", key);
  for (const char* field : {"configPath", "configExists", "keyMatchesCurrentContext",
                            "configuredForLarkspan", "configuredModel", "authExists"}) {
    EXPECT_EQ(cli[field], desktop[field]) << field;
  }
  EXPECT_EQ(cli["keyMatchesCurrentContext"], true);
  // Without config.toml the key file alone is no connection.
  fs::remove(home(".codex/config.toml"));
  EXPECT_EQ(detect_("codex-cli", key)["keyMatchesCurrentContext"], false);
}

TEST_F(Detect, AnIdThatIsNotAPlainNameTouchesNothing) {
  put(".x/config", "k");  // would be reached by a path-like id
  put_program(bin_ / "sh");
  // Ids with a parent step, an absolute path, a nested path or a newline: the record repeats the
  // id but reports nothing found, even though a config at .x/config and a program named sh exist.
  for (const char* id : {"../.x", "/bin/sh", ".x/../.x", "a\nb"}) {
    json record = detect_(id, key);
    EXPECT_EQ(record["agentId"], id);
    EXPECT_EQ(record["available"], false) << id;
    EXPECT_EQ(record["configExists"], false) << id;
    EXPECT_EQ(record["keyMatchesCurrentContext"], false) << id;
  }
}

TEST_F(Detect, CodexReport) {
  const std::string config = json(home(".codex/config.toml")).dump();
  // With nothing on disk, native reports only its config path, and the wsl part reports null for
  // both home and path.
  EXPECT_EQ(detect_codex(os).dump(),
            R"({"native":{"available":false,"cliInstalled":false,"configExists":false,)"
            R"("configPath":)" +
                config + R"(,"desktopInstalled":false,"evidence":[]},"platform":")" + os.name() +
                R"(",)"
                R"("wsl":{"available":false,"configPath":null,"evidence":[],"home":null}})");

  put(".codex/config.toml", "");
  put_program(bin_ / "codex");
  put_program(install_places(os, "codex-desktop").front());
  json native = detect_codex(os)["native"];
  // Evidence lists the CLI, then the desktop app, then the config, in that order.
  EXPECT_EQ(native["evidence"], json::array({"codex CLI found on PATH", "Codex desktop app found",
                                             "Codex config found"}));
  EXPECT_EQ(native["available"], true);
}

TEST_F(Detect, KnowsWhatIsConnected) {
  const std::string larkspan_codex =
      "model_provider = \"larkspan\"\nmodel = \"MODEL\"\n\n[model_providers.larkspan]\n"
      "base_url = \"http://x/v1\"\n";
  auto with_model = [&](const std::string& model) {
    std::string text = larkspan_codex;
    // Replaces the 5-character MODEL marker with the given model name.
    return text.replace(text.find("MODEL"), 5, model);
  };
  struct Case {
    const char* name;
    std::string agent, file, content;
    json expected;  // the configured fields; null where a field must be absent
  };
  // With the larkspan provider the scene follows the model, one model giving pellora-domestic and
  // another pellora-gpt; with the provider but no model the scene is pellora-gpt and the model is
  // absent; without the provider the scene is openai-login. Text that does not parse, or nests
  // 10000 levels deep, yields neither field. A kimi model comes from models.<default_model>.model
  // and a gemini model only from the name inside a model object; neither gets a scene, and claude
  // ids carry no model.
  const Case cases[] = {
      {"codex domestic",
       "codex-desktop",
       ".codex/config.toml",
       with_model("deepseek-flash"),
       {{"configuredModel", "deepseek-flash"}, {"configuredScene", "pellora-domestic"}}},
      {"codex gpt",
       "codex-cli",
       ".codex/config.toml",
       with_model("gpt-6-astra"),
       {{"configuredModel", "gpt-6-astra"}, {"configuredScene", "pellora-gpt"}}},
      {"codex own login",
       "codex-desktop",
       ".codex/config.toml",
       "model = \"gpt-5\"\n",
       {{"configuredModel", "gpt-5"}, {"configuredScene", "openai-login"}}},
      {"codex provider but no model",
       "codex-desktop",
       ".codex/config.toml",
       "model_provider = \"larkspan\"\n",
       {{"configuredModel", nullptr}, {"configuredScene", "pellora-gpt"}}},
      {"unparsable TOML",
       "codex-desktop",
       ".codex/config.toml",
       "model = = \"x\"\n[",
       {{"configuredModel", nullptr}, {"configuredScene", nullptr}}},
      {"codex TOML deeper than the reader takes",
       "codex-desktop",
       ".codex/config.toml",
       "model = \"gpt-5\"\nx = " + std::string(10000, '[') + std::string(10000, ']') + "\n",
       {{"configuredModel", nullptr}, {"configuredScene", nullptr}}},
      {"kimi TOML deeper than the reader takes",
       "kimi-code",
       ".kimi/config.toml",
       "default_model = \"mine\"\n[models.mine]\nmodel = \"k\"\nx = " +
           [] {
             std::string text;
             for (int i = 0; i < 10000; ++i) text += "{a = ";
             return text + "1" + std::string(10000, '}');
           }() +
           "\n",
       {{"configuredModel", nullptr}}},
      {"a comment is not a model",
       "codex-desktop",
       ".codex/config.toml",
       "# model = \"deepseek-flash\"\n",
       {{"configuredModel", nullptr}, {"configuredScene", "openai-login"}}},
      {"kimi follows default_model to its model table",
       "kimi-code",
       ".kimi/config.toml",
       "default_model = \"mine\"\nmodel = \"top-level is ignored\"\n"
       "[models.mine]\nprovider = \"p\"\nmodel = \"kimi-k3\"\n",
       {{"configuredModel", "kimi-k3"}, {"configuredScene", nullptr}}},
      {"kimi without default_model",
       "kimi-code",
       ".kimi/config.toml",
       "[models.mine]\nmodel = \"kimi-k3\"\n",
       {{"configuredModel", nullptr}}},
      {"gemini model object with comments",
       "gemini-cli",
       ".gemini/settings.json",
       "// mine\n{\"model\":{\"name\":\"g-1\"}}",
       {{"configuredModel", "g-1"}, {"configuredScene", nullptr}}},
      {"gemini string model is not what the agent reads",
       "gemini-cli",
       ".gemini/settings.json",
       R"({"model":"g-1"})",
       {{"configuredModel", nullptr}}},
      {"claude carries no model",
       "claude-cli",
       ".claude/settings.json",
       R"({"model":"x"})",
       {{"configuredModel", nullptr}, {"configuredScene", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file, c.content);
    json record = detect_(c.agent);
    for (const auto& [field, value] : c.expected.items()) {
      if (value.is_null()) {
        // A null expectation means the field must be missing from the record, not present as null.
        EXPECT_FALSE(record.contains(field)) << field;
      } else {
        EXPECT_EQ(record.value(field, json()), value) << field;
      }
    }
    // The file is removed after each case so the next case starts without it.
    std::filesystem::remove(home(c.file));
  }
}

TEST_F(Detect, CodexKeyFile) {
  // authExists is true only when OPENAI_API_KEY holds a non-empty string; null, an empty string
  // and text that is not JSON all give false.
  const std::pair<std::string, bool> cases[] = {
      {R"({"OPENAI_API_KEY": "sk-1"})", true},
      {R"({"OPENAI_API_KEY": null, "tokens": {}})", false},
      {R"({"OPENAI_API_KEY": ""})", false},
      {"not json", false},
  };
  // Before auth.json exists the field is present and false.
  EXPECT_EQ(detect_("codex-cli")["authExists"], false);
  for (const auto& [content, exists] : cases) {
    put(".codex/auth.json", content);
    EXPECT_EQ(detect_("codex-desktop")["authExists"], exists) << content;
  }
  // The claude-cli record carries no authExists field at all.
  EXPECT_FALSE(detect_("claude-cli").contains("authExists"));
}

// One fixture tree per installer layout; paths are relative to the test's root folder, and
// PATH is its bin folder.
TEST_F(Detect, CliVersionsFromTheFilesTheInstallerLeft) {
  struct Case {
    const char* name;
    const char* agent;
    std::string program;  // where the agent's program is found
    std::string target;   // what the program links to; empty: a plain file
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> version;
  };
  const std::string npm = "npm/lib/node_modules/";
  // 2 << 20 is 2,097,152 spaces, so that manifest is over two megabytes and its version is not
  // reported.
  const std::string huge(2 << 20, ' ');
  // A version comes from package.json only when the name matches the agent's package and the
  // version is a string shaped like a version; from a versions folder only when it lies under the
  // agent's own program folder; and from a dist-info folder only when the distribution name
  // matches exactly, so kimi_clix does not count.
  const Case cases[] = {
      {"npm: bin/ inside the package",
       "codex-cli",
       "bin/codex",
       npm + "@openai/codex/bin/codex.js",
       {{npm + "@openai/codex/package.json", R"({"name":"@openai/codex","version":"0.99.1"})"}},
       "0.99.1"},
      {"npm: dist/ inside the package",
       "gemini-cli",
       "bin/gemini",
       npm + "@google/gemini-cli/dist/index.js",
       {{npm + "@google/gemini-cli/package.json",
         R"({"version":"0.61.0","name":"@google/gemini-cli","bin":{"gemini":"dist/index.js"}})"}},
       "0.61.0"},
      {"npm: the program at the package root",
       "claude-cli",
       "bin/claude",
       npm + "@anthropic-ai/claude-code/cli.js",
       {{npm + "@anthropic-ai/claude-code/package.json",
         R"({"name":"@anthropic-ai/claude-code","version":"2.1.348"})"}},
       "2.1.348"},
      {"npm: a command shim beside node_modules",
       "codex-cli",
       "bin/codex",
       "",
       {{"bin/node_modules/@openai/codex/package.json",
         R"({"name":"@openai/codex","version":"0.98.0"})"}},
       "0.98.0"},
      {"npm: a package of another name",
       "codex-cli",
       "bin/codex",
       npm + "@evil/codex/bin/codex.js",
       {{npm + "@evil/codex/package.json", R"({"name":"@evil/codex","version":"6.6.6"})"}},
       std::nullopt},
      {"npm: a version that is not a string",
       "codex-cli",
       "bin/codex",
       npm + "@openai/codex/bin/codex.js",
       {{npm + "@openai/codex/package.json", R"({"name":"@openai/codex","version":1.5})"}},
       std::nullopt},
      {"npm: a version that is not a version",
       "codex-cli",
       "bin/codex",
       npm + "@openai/codex/bin/codex.js",
       {{npm + "@openai/codex/package.json",
         R"({"name":"@openai/codex","version":"<img src=x onerror=alert(1)>"})"}},
       std::nullopt},
      {"npm: a huge manifest",
       "codex-cli",
       "bin/codex",
       npm + "@openai/codex/bin/codex.js",
       {{npm + "@openai/codex/package.json",
         R"({"name":"@openai/codex","version":"0.99.1","x":")" + huge + R"("})"}},
       std::nullopt},
      {"npm: a manifest that is not JSON",
       "gemini-cli",
       "bin/gemini",
       npm + "@google/gemini-cli/dist/index.js",
       {{npm + "@google/gemini-cli/package.json", "name=@google/gemini-cli"}},
       std::nullopt},
      {"Claude's installer: its versions folder",
       "claude-cli",
       "home/.local/bin/claude",
       "home/.local/share/claude/versions/2.1.350",
       {},
       "2.1.350"},
      {"a versions folder of another program",
       "claude-cli",
       "bin/claude",
       "home/.local/share/other/versions/9.9.9",
       {},
       std::nullopt},
      {"uv tool: the wheel's dist-info",
       "kimi-cli",
       "bin/kimi",
       "home/.local/share/uv/tools/kimi-cli/bin/kimi",
       {{"home/.local/share/uv/tools/kimi-cli/lib/python3.13/site-packages/"
         "kimi_cli-1.4.0.dist-info/METADATA",
         "Name: kimi-cli"},
        {"home/.local/share/uv/tools/kimi-cli/lib/python3.13/site-packages/"
         "kimi_other-9.0.dist-info/METADATA",
         ""}},
       "1.4.0"},
      {"pipx venv with another distribution only",
       "kimi-cli",
       "bin/kimi",
       "home/.local/pipx/venvs/kimi/bin/kimi",
       {{"home/.local/pipx/venvs/kimi/lib/python3.12/site-packages/kimi_clix-2.0.dist-info/x", ""}},
       std::nullopt},
      {"an unknown layout", "gemini-cli", "bin/gemini", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Home, bin and the package tree are wiped per case so files from earlier cases cannot supply
    // a version.
    fs::remove_all(home_);
    fs::remove_all(bin_);
    fs::remove_all(root_ / "npm");
    fs::create_directories(home_);
    fs::create_directories(bin_);
    for (const auto& [file, content] : c.files) testing::write_file(root_ / file, content);
    const fs::path program = root_ / c.program;
    if (c.target.empty()) {
      put_program(program);
    } else {
      put_program(root_ / c.target);
      std::error_code error;
      fs::create_symlink(root_ / c.target, program, error);
      if (error) continue;  // no links here (Windows without the right); the rest still runs
    }
    json record = detect_(c.agent);
    // Every case installs the program, so a record without cliInstalled stops the test before the
    // version checks.
    ASSERT_EQ(record["cliInstalled"], true);
    if (c.version) {
      EXPECT_EQ(record.value("cliVersion", json()), *c.version);
    } else {
      EXPECT_FALSE(record.contains("cliVersion")) << record["cliVersion"];
    }
    // A desktop version is never reported for these CLI-only setups.
    EXPECT_FALSE(record.contains("desktopVersion"));
  }
}

TEST_F(Detect, AVersionIsReadAgainOnlyWhenTheProgramFileChanges) {
  const fs::path package = root_ / "npm/lib/node_modules/@openai/codex";
  const fs::path target = package / "bin/codex.js";
  auto manifest = [&](const char* version) {
    testing::write_file(package / "package.json",
                        std::string(R"({"name":"@openai/codex","version":")") + version + "\"}");
  };
  manifest("0.99.1");
  put_program(target);
  std::error_code error;
  fs::create_symlink(target, bin_ / "codex", error);
  if (error) GTEST_SKIP() << "no links here";
  // A file changed within the last second is never taken from the cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(detect_("codex-cli")["cliVersion"], "0.99.1");

  // The same program file: the version read before stands.
  manifest("0.99.2");
  EXPECT_EQ(detect_("codex-cli")["cliVersion"], "0.99.1");

  // An upgrade puts another program file in place.
  fs::remove(target);
  put_program(target);
  EXPECT_EQ(detect_("codex-cli")["cliVersion"], "0.99.2");
}

TEST_F(Detect, EnvironmentConflictsNameTheVariablesAndNeverShowAKey) {
  // The values contain "secret" and "short" so the search at the end can prove neither appears in
  // the output.
  testing::set_env("GEMINI_API_KEY", "AIzaSyD-very-secret-value");
  testing::set_env("GOOGLE_GEMINI_BASE_URL", "https://elsewhere.test");
  testing::set_env("KIMI_API_KEY", "short");
  testing::set_env("KIMI_MODEL_NAME", "kimi-k2");
  // Only process-environment items are compared, so items from any other source do not affect the
  // expectations.
  auto process_only = [](json items) {
    json kept = json::array();
    for (auto& item : items) {
      if (item["sourcePath"] == "Process Environment") kept.push_back(item);
    }
    return kept;
  };
  const json gemini = env_conflicts(os, "gemini-cli");
  // Key values are masked: the long one keeps its first four characters before an ellipsis, and
  // the five-character one shows only the ellipsis; base URLs and model names appear in full.
  EXPECT_EQ(process_only(gemini), json::parse(R"([
      {"sourcePath":"Process Environment","varName":"GEMINI_API_KEY","varValue":"AIza…"},
      {"sourcePath":"Process Environment","varName":"GOOGLE_GEMINI_BASE_URL",
       "varValue":"https://elsewhere.test"}])"));
  const json kimi = env_conflicts(os, "kimi-code");
  EXPECT_EQ(process_only(kimi), json::parse(R"([
      {"sourcePath":"Process Environment","varName":"KIMI_API_KEY","varValue":"…"},
      {"sourcePath":"Process Environment","varName":"KIMI_MODEL_NAME","varValue":"kimi-k2"}])"));
  for (const json& items : {gemini, kimi}) {
    EXPECT_EQ(items.dump().find("secret"), std::string::npos);
    EXPECT_EQ(items.dump().find("short"), std::string::npos);
  }
  // The result is an empty list for claude-cli here and for an id that is not a plain name.
  EXPECT_EQ(env_conflicts(os, "claude-cli"), json::array());
  EXPECT_EQ(env_conflicts(os, "../gemini-cli"), json::array());
}

}  // namespace
}  // namespace larkspan::agents
