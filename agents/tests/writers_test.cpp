/*
 * Tests the code that connects coding agents to a gateway. One set of tests runs `install` in full
 * against a temporary home through a recording platform. Another calls the text builders directly:
 * `api_root`, `codex_config_text`, `codex_auth_text`, `claude_settings_text`,
 * `gemini_settings_text`, `gemini_env_text` and `kimi_config_text`. The `Writers` fixture supplies
 * default connection values, and `FailingWriteOf` makes one chosen atomic replace fail, so that
 * error messages, untouched files and rollback of earlier files can be checked. The last test goes
 * on to `restore`, to show that a failed install leaves no record behind that a later disconnect
 * would act on.
 */
#include "agents/connect/writers.h"

#include <filesystem>
#include <functional>
#include <sstream>
#include <toml.hpp>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/agents/kimi.h"
#include "agents/catalog/connection.h"
#include "agents/catalog/settings.h"
#include "agents/connect/backup.h"
#include "agents/connect/restore.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

// Fixture over the temporary home: its `connect` helpers fill in a base URL, key and model, so
// most tests only name the agent and then read the files back.
class Writers : public TempHome {
 protected:
  // Platform used by `connect`, by `os.join` for expected paths, and by the `restore` call in the
  // rollback test.
  RecordingPlatform os;

  // Always installs through the fixture's own `os`; tests that need an injected failure call
  // `connect_with` instead.
  Result<json> connect(const std::string& agent, const std::string& base = "https://gw.test/v1",
                       const std::string& key = "sk-1", const std::string& model = "m-1") {
    return connect_with(os, agent, base, key, model);
  }
  // Static so that a test can pass another platform, such as a `FailingWriteOf`. The designated
  // initializers must follow the declaration order of the request's fields.
  static Result<json> connect_with(platform::Platform& platform, const std::string& agent,
                                   const std::string& base = "https://gw.test/v1",
                                   const std::string& key = "sk-1",
                                   const std::string& model = "m-1") {
    return install(platform,
                   {.agent_id = agent, .model_api_base_url = base, .api_key = key, .model = model});
  }
};

// Fails the atomic rename onto any file whose path ends with `suffix`.
class FailingWriteOf : public RecordingPlatform {
 public:
  // The suffix is matched with `ends_with`, so "config.toml" or ".env" catches that file under
  // whichever agent folder is being written.
  explicit FailingWriteOf(std::string suffix) : suffix_(std::move(suffix)) {}
  // Only the final rename is failed; every other platform call, including writing the temporary
  // file, goes through `RecordingPlatform` unchanged.
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    // Tests expect `install` to put the target path and ": " in front of this text, so they
    // compare against the whole joined message.
    if (to.ends_with(suffix_)) return Error{"Input/output error (os error 5)"};
    return RecordingPlatform::replace_file(from, to);
  }

 private:
  std::string suffix_;
};

TEST(ApiRoot, Normalisation) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://gw.test", "https://gw.test"},
      {"https://gw.test/", "https://gw.test"},
      {"https://gw.test/v1", "https://gw.test"},
      {"https://gw.test/v1/", "https://gw.test"},
      {"https://gw.test/v1/v1", "https://gw.test"},
      {"https://gw.test/api/", "https://gw.test/api"},
      {"https://gw.test/V1", "https://gw.test/V1"},
      {"https://gw.test/v1//", "https://gw.test"},
      {"https://gw.test/v1/v1/", "https://gw.test"},
      {"https://gw.test/x/v1/", "https://gw.test/x"},
      {"https://gw.test/v10", "https://gw.test/v10"},
      {"", ""},
  };
  // Streaming `base` into the assertion names the failing input in the test output.
  for (const auto& [base, root] : cases) EXPECT_EQ(api_root(base), root) << base;
}

// Codex gets two files: the key in auth.json and the provider in config.toml. The provider's
// base_url keeps the given URL unchanged, "/v1" included.
TEST_F(Writers, CodexWritesBothFilesExactly) {
  auto record = connect("codex-desktop");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(get(".codex/auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-1\"\n}");
  EXPECT_EQ(get(".codex/config.toml"),
            "model_provider = \"larkspan\"\n"
            "model = \"m-1\"\n"
            "review_model = \"m-1\"\n"
            "\n"
            "[model_providers.larkspan]\n"
            "name = \"Larkspan\"\n"
            "base_url = \"https://gw.test/v1\"\n"
            "wire_api = \"responses\"\n"
            "requires_openai_auth = true\n");
  // The expected path is built as a JSON string through `dump`, so quoting and any backslashes in
  // the path are escaped exactly as in the record. The record's keys appear in sorted order.
  const std::string config = json(home(".codex/config.toml")).dump();
  // `backupPath` is null because no file existed before. `configPath` and the single
  // `envPersistence` entry are both the config.toml path.
  EXPECT_EQ(record->dump(),
            R"({"agentId":"codex-desktop","apiBaseUrl":"https://gw.test/v1","backupPath":null,)"
            R"("catalogApplied":null,"catalogErrorStage":null,"configPath":)" +
                config + R"(,"envPersistence":[)" + config +
                R"(],"ok":true,"replacedUnparsable":false})");

  // The desktop and CLI variants must produce the same config text byte for byte.
  const std::string desktop_text = get(".codex/config.toml");
  ASSERT_TRUE(connect("codex-cli"));
  EXPECT_EQ(get(".codex/config.toml"), desktop_text);
}

TEST_F(Writers, ClaudeLayoutForAMissingFile) {
  ASSERT_TRUE(connect("claude-cli"));
  EXPECT_EQ(get(".claude/settings.json"),
            "{\n"
            "  \"env\": {\n"
            "    \"ANTHROPIC_API_KEY\": \"\",\n"
            "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-1\",\n"
            "    \"ANTHROPIC_BASE_URL\": \"https://gw.test\",\n"
            "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\"\n"
            "  }\n"
            "}");
}

TEST_F(Writers, GeminiWritesItsSettingsAndItsEnvFile) {
  auto record = connect("gemini-cli", "https://gw.test/api/v1/", "sk-1", "gemini-9-pro");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ(get(".gemini/settings.json"), testing::new_gemini_settings("gemini-9-pro"));
  // The agent wants the root without "/v1": it appends its own /v1beta paths.
  EXPECT_EQ(get(".gemini/.env"),
            "GEMINI_API_KEY=sk-1\nGOOGLE_GEMINI_BASE_URL=https://gw.test/api\n");
  EXPECT_EQ((*record)["configPath"], home(".gemini/settings.json"));
  EXPECT_EQ((*record)["apiBaseUrl"], "https://gw.test/api/v1");
  // The written .env text must be recognised again as a connection to this root, which is what a
  // later check or disconnect relies on.
  EXPECT_TRUE(holds_larkspan_connection("gemini-cli", home(".gemini/.env"), get(".gemini/.env"),
                                        "https://gw.test/api"));
}

// The settings contain comments, so they are parsed leniently and edited in place. The replaced
// .env lines keep their CRLF and lose the "export " prefix. The final line had no line end, so it
// gets "\n" before the new key is appended.
TEST_F(Writers, GeminiKeepsTheUsersSettingsAndEnvLines) {
  const std::string settings =
      "// my settings\n"
      "{\n"
      "  \"model\": {\"name\": \"gemini-pro\", \"maxSessionTurns\": 20}, /* tuned */\n"
      "  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\", \"useExternal\": false},\n"
      "               \"folderTrust\": {\"enabled\": true}},\n"
      "  \"ui\": {\"theme\": \"Dracula\"}\n"
      "}\n";
  // The user's own GEMINI_API_KEY line sits in the middle and the file ends without a line end;
  // both cases shape the expected output below.
  const std::string env =
      "# mine\r\n"
      "HTTPS_PROXY=http://proxy:3128\r\n"
      "export GEMINI_API_KEY=AIza-my-own-key\r\n"
      "OTHER='a b'";
  put(".gemini/settings.json", settings);
  put(".gemini/.env", env);
  auto record = connect("gemini-cli", "https://gw.test", "sk-1", "g-2");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  // Comments alone do not count as unparsable, so no replacement is reported.
  EXPECT_EQ((*record)["replacedUnparsable"], false);

  // Two values change in place; the comments, order and layout stay.
  EXPECT_EQ(get(".gemini/settings.json"),
            "// my settings\n"
            "{\n"
            "  \"model\": {\"name\": \"g-2\", \"maxSessionTurns\": 20}, /* tuned */\n"
            "  \"security\": {\"auth\": {\"selectedType\": \"gemini-api-key\", \"useExternal\": "
            "false},\n"
            "               \"folderTrust\": {\"enabled\": true}},\n"
            "  \"ui\": {\"theme\": \"Dracula\"}\n"
            "}\n");
  // Our two lines replace the user's where they stand; every other byte stays.
  EXPECT_EQ(get(".gemini/.env"),
            "# mine\r\n"
            "HTTPS_PROXY=http://proxy:3128\r\n"
            "GEMINI_API_KEY=sk-1\r\n"
            "OTHER='a b'\n"
            "GOOGLE_GEMINI_BASE_URL=https://gw.test\n");

  // Reconnecting changes nothing but the values.
  const std::string once = get(".gemini/.env");
  // Reconnecting with the same values must reproduce the .env exactly; no duplicate keys are
  // added.
  ASSERT_TRUE(connect("gemini-cli", "https://gw.test", "sk-1", "g-2"));
  EXPECT_EQ(get(".gemini/.env"), once);
}

// `gemini_env_text` refuses a value when it contains a line break or CR, or when it mixes both
// quote kinds, because no dotenv quoting reads that back. "'\"\\" is refused because it holds both
// quotes. Every accepted value, empty and "#" included, must read back byte for byte.
TEST(GeminiEnv, ValuesReadBackExactlyOrAreRefused) {
  struct Case {
    std::string key;
    bool accepted;
  };
  const Case cases[] = {
      {"sk-ls-0123abcd", true},
      {"with space", true},
      {"say \"hi\"", true},
      {"it's", true},
      {"it's \"both\"", false},  // no quoting of dotenv reads both kinds back
      {"has # hash", true},
      {"", true},
      {"line\nGOOGLE_GEMINI_BASE_URL=https://evil.test", false},
      {"cr\r", false},
      {"'\"\\", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The existing text "A=1\n" must survive as a prefix: the two keys are appended after it.
    auto text = gemini_env_text("A=1\n", "https://gw.test", c.key);
    ASSERT_EQ(text.has_value(), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(dotenv_value(*text, "GEMINI_API_KEY"), c.key);
    EXPECT_EQ(dotenv_value(*text, "GOOGLE_GEMINI_BASE_URL"), "https://gw.test");
    EXPECT_TRUE(text->starts_with("A=1\n"));
  }
}

// The key is refused before anything is written: the settings keep their bytes and no .env is
// created, even though .env is written after settings.json.
TEST_F(Writers, AnEnvValueThatCannotBeWrittenWritesNothing) {
  put(".gemini/settings.json", "{\"ui\": {}}");
  auto record = connect("gemini-cli", "https://gw.test", "bad\nkey");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(get(".gemini/settings.json"), "{\"ui\": {}}");
  EXPECT_FALSE(fs::exists(home(".gemini/.env")));
}

// Runs the Claude and Gemini JSON editors on the same inputs. Empty or whitespace-only text counts
// as an empty object and is not "replaced". A BOM, comments and duplicate keys (the last one wins)
// are accepted. Arrays, trailing commas, invalid UTF-8, truncated text and excessive nesting are
// replaced.
TEST(JsonEdits, KeepTheUsersOtherKeys) {
  struct Case {
    const char* name;
    std::string existing;
    json expected_extra;  // what must survive besides our keys
    bool replaced;        // the text did not parse as an object and is replaced
  };
  const Case cases[] = {
      {"user keys and env members",
       R"({"permissions":{"allow":["Bash"]},"env":{"FOO":"bar"},"z":[1,2.5,{}]})",
       {{"permissions", {{"allow", {"Bash"}}}}, {"z", {1, 2.5, json::object()}}},
       false},
      {"env that is a string", R"({"env":"x","keep":true})", {{"keep", true}}, false},
      {"a byte-order mark", "\xEF\xBB\xBF{\"kept\":1}", {{"kept", 1}}, false},
      {"line and block comments", "// mine\n{/* a */\"kept\":1 // b\n}", {{"kept", 1}}, false},
      {"duplicate keys", R"({"d":1,"d":2})", {{"d", 2}}, false},
      {"empty file", "", json::object(), false},
      {"white space only", " \n\t", json::object(), false},
      {"a JSON array", "[1,2]", json::object(), true},
      {"trailing comma", R"({"lost":1,})", json::object(), true},
      {"invalid UTF-8", "{\"lost\":\"\xFF\"}", json::object(), true},
      {"cut short", "{\"lost\":", json::object(), true},
      {"deeper than the JSON routines take, behind a comment a NUL ends",
       std::string("{// c\0", 6) + "\"lost\": " + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Claude always ends up with an env object holding the four keys. A string `env` is replaced
    // by that object, and only an object `env` keeps the user's members, such as FOO.
    EditedText claude_edit = claude_settings_text(c.existing, "https://r", "k");
    EXPECT_EQ(claude_edit.replaced_unparsable, c.replaced);
    json claude = json::parse(claude_edit.text);
    json env = claude["env"];
    claude.erase("env");
    EXPECT_EQ(claude, c.expected_extra);
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://r");
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], "k");
    EXPECT_EQ(env["ANTHROPIC_API_KEY"], "");
    EXPECT_EQ(env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"], "1");
    if (std::string(c.name) == "user keys and env members") {
      EXPECT_EQ(env["FOO"], "bar");
    }

    // Gemini's output never starts with a BOM and must parse with `parse_settings_json`. Unlike
    // Claude, its `env` is left as it was, even when it is a string.
    EditedText gemini_edit = gemini_settings_text(c.existing, "m");
    EXPECT_EQ(gemini_edit.replaced_unparsable, c.replaced);
    EXPECT_FALSE(gemini_edit.text.starts_with("\xEF\xBB\xBF"));
    auto gemini_read = parse_settings_json(gemini_edit.text);
    ASSERT_TRUE(gemini_read.has_value()) << gemini_edit.text;
    json gemini = *gemini_read;
    json expected = c.expected_extra;
    if (std::string(c.name) == "user keys and env members") expected["env"] = {{"FOO", "bar"}};
    if (std::string(c.name) == "env that is a string") expected["env"] = "x";
    // Only `model.name` and `security.auth.selectedType` are added. The inputs here have no other
    // members inside those objects, so the comparison is exact.
    expected["model"] = {{"name", "m"}};
    expected["security"] = {{"auth", {{"selectedType", "gemini-api-key"}}}};
    EXPECT_EQ(gemini, expected);
  }
}

// A string `model` and an array `security` are replaced by objects, while unrelated keys such as
// `apiKey` stay.
TEST(JsonEdits, GeminiReplacesAStringModelAndOddMembers) {
  // What older writers left ("model" as a string) is an error for the agent.
  json fixed =
      json::parse(gemini_settings_text(R"({"model":"x","security":[1],"apiKey":"old"})", "m").text);
  EXPECT_EQ(fixed, json::parse(R"({"model":{"name":"m"},"apiKey":"old",
                                   "security":{"auth":{"selectedType":"gemini-api-key"}}})"));
}

// Checks the exact bytes. Edits keep the user's comments and CRLF line ends, and the new members
// are indented like the rest of the file. A file the agent could not read is replaced by the fresh
// settings, and `replaced` is true.
TEST(JsonEdits, GeminiKeepsTheUsersTextOrWritesItAnew) {
  const std::string fresh = testing::new_gemini_settings("m");
  struct Case {
    const char* name;
    std::string existing;
    std::string model;
    std::string expected;
    bool replaced;
  };
  const Case cases[] = {
      {"an empty object", "{}", "m", fresh, false},
      {"a byte-order mark goes, the agent's reader fails on it", "\xEF\xBB\xBF// c\n{\"ui\": {}}",
       "m",
       "// c\n{\"ui\": {}, \"model\": {\"name\": \"m\"}, \"security\": {\"auth\": "
       "{\"selectedType\": \"gemini-api-key\"}}}",
       false},
      {"CRLF line ends stay, a string model becomes an object",
       "{\r\n  \"model\": \"old\" // mine\r\n}\r\n", "m",
       "{\r\n  \"model\": {\r\n    \"name\": \"m\"\r\n  }, // mine\r\n"
       "  \"security\": {\r\n    \"auth\": {\r\n      \"selectedType\": \"gemini-api-key\"\r\n"
       "    }\r\n  }\r\n}\r\n",
       false},
      // The edit writes the model with U+FFFD for the bad byte, which is not what was asked:
      // the check sees it and the settings are written out anew.
      {"an edit that does not read back", "{\"ui\": 1} // c", "\xFF",
       "{\n  \"model\": {\n    \"name\": \"\xEF\xBF\xBD\"\n  },\n  \"security\": {\n    \"auth\": "
       "{\n      \"selectedType\": \"gemini-api-key\"\n    }\n  },\n  \"ui\": 1\n}",
       false},
      // The agent reads the file with JSON.parse: these do not parse for it either.
      {"a trailing comma", "{\"ui\": {},}", "m", fresh, true},
      {"an unterminated comment", "{\"ui\": {}} /* open", "m", fresh, true},
      {"a lone surrogate", R"({"v": "\udc00"})", "m", fresh, true},
      {"deeper than the JSON routines take",
       "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "m", fresh, true},
  };
  // Each case is checked for both the produced text and the replaced flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditedText edited = gemini_settings_text(c.existing, c.model);
    EXPECT_EQ(edited.text, c.expected);
    EXPECT_EQ(edited.replaced_unparsable, c.replaced);
  }
}

// When an unparsable file is replaced, the record says so and its `backupPath` points to a copy
// holding the original bytes.
TEST_F(Writers, AnUnparsableSettingsFileIsReportedWithItsBackup) {
  put(".claude/settings.json", "{\"permissions\": {\"allow\": [\"Bash\"],}}");
  auto record = connect("claude-cli");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ((*record)["replacedUnparsable"], true);
  ASSERT_TRUE((*record)["backupPath"].is_string());
  EXPECT_EQ(testing::read_file((*record)["backupPath"].get<std::string>()),
            "{\"permissions\": {\"allow\": [\"Bash\"],}}");
}

TEST_F(Writers, KimiWritesItsChainForAMissingFileAndEchoesThePageId) {
  auto record = connect("kimi-code", "https://gw.test/api/", "sk-1", "kimi-k3.1-pro");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ(get(".kimi/config.toml"),
            "default_model = \"larkspan\"\n"
            "\n"
            "[providers.larkspan]\n"
            "type = \"kimi\"\n"
            "base_url = \"https://gw.test/api/v1\"\n"
            "api_key = \"sk-1\"\n"
            "\n"
            "[models.larkspan]\n"
            "provider = \"larkspan\"\n"
            "model = \"kimi-k3.1-pro\"\n"
            "max_context_size = 262144\n");
  EXPECT_EQ((*record)["agentId"], "kimi-code");
  EXPECT_EQ((*record)["apiBaseUrl"], "https://gw.test/api/v1");
  EXPECT_EQ((*record)["configPath"], home(".kimi/config.toml"));
}

// Kimi Code's own reading of its file: default_model → [models.X] → provider → [providers.Y].
struct KimiRead {
  std::string model, type, base_url, api_key;
  std::int64_t context = 0;
};
// Returns nullopt when the text does not parse or when any link in the chain is missing or has the
// wrong type; toml11's `find` reports both by throwing.
std::optional<KimiRead> read_like_kimi(const std::string& text) {
  auto document = parse_toml(text);
  if (!document) return std::nullopt;
  try {
    const auto model_key = toml::find<std::string>(*document, "default_model");
    const auto& model = toml::find(*document, "models", model_key);
    const auto provider_key = toml::find<std::string>(model, "provider");
    const auto& provider = toml::find(*document, "providers", provider_key);
    return KimiRead{
        toml::find<std::string>(model, "model"), toml::find<std::string>(provider, "type"),
        toml::find<std::string>(provider, "base_url"), toml::find<std::string>(provider, "api_key"),
        toml::find<std::int64_t>(model, "max_context_size")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Merging into an existing file must leave the user's entries alone and make the chain resolve to
// ours. The case with empty text is first filled with an earlier connection made by the same
// function. Inline tables and multi-line strings still merge correctly, but their lines are not
// checked byte for byte.
TEST(KimiConfig, MergesIntoTheUsersFile) {
  struct Case {
    const char* name;
    std::string existing;
    bool kept_verbatim;  // the user's lines stay byte for byte
  };
  const Case cases[] = {
      {"the user's own provider and settings",
       "# my Kimi\n"
       "default_model = \"kimi-for-coding\"  # theirs\n"
       "default_thinking = true\n"
       "\n"
       "[providers.kimi-for-coding]\n"
       "type = \"kimi\"\n"
       "base_url = \"https://api.kimi.example/coding/v1\"\n"
       "api_key = \"sk-theirs\"\n"
       "\n"
       "[models.kimi-for-coding]\n"
       "provider = \"kimi-for-coding\"\n"
       "model = \"kimi-for-coding\"\n"
       "max_context_size = 131072\n"
       "\n"
       "[loop_control]\n"
       "max_steps_per_run = 100\n",
       true},
      {"no default model yet, CRLF lines", "[services.search]\r\nurl = \"https://s\"\r\n", true},
      {"our own earlier connection", "", true},
      {"an inline providers table", "providers = { mine = { type = \"kimi\" } }\nx = 1\n", false},
      {"a multi-line string that looks like our header",
       "note = \"\"\"\n[providers.larkspan]\n\"\"\"\n", false},
  };
  const KimiRead ours{"kimi-k3", "kimi", "https://gw.test/v1", "sk-1", 262144};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string existing = c.existing;
    if (existing.empty()) {
      auto earlier = kimi_config_text("a = 1\n", "https://old.test", "sk-old", "old");
      ASSERT_TRUE(earlier.has_value());
      existing = earlier->text;
    }
    auto edited = kimi_config_text(existing, "https://gw.test", "sk-1", "kimi-k3");
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    EXPECT_FALSE(edited->replaced_unparsable);
    auto read = read_like_kimi(edited->text);
    ASSERT_TRUE(read.has_value()) << edited->text;
    EXPECT_EQ(std::tie(read->model, read->type, read->base_url, read->api_key, read->context),
              std::tie(ours.model, ours.type, ours.base_url, ours.api_key, ours.context));

    // Every value of the user's outside our entries is still there.
    toml::value before = *parse_toml(existing);
    toml::value after = *parse_toml(edited->text);
    for (auto& [key, value] : before.as_table()) {
      if (key == "default_model") continue;
      if (key == "providers" || key == "models") {
        for (auto& [name, table] : value.as_table()) {
          if (name == "larkspan") continue;
          EXPECT_EQ(after.at(key).at(name), table) << key << "." << name;
        }
        continue;
      }
      EXPECT_EQ(after.at(key), value) << key;
    }
    if (c.kept_verbatim) {
      // Each line is checked only where the case's input contains it.
      for (auto line : {"# my Kimi\n", "default_thinking = true\n", "[loop_control]\n",
                        "[services.search]\r\n", "a = 1\n"}) {
        if (existing.find(line) != std::string::npos) {
          EXPECT_NE(edited->text.find(line), std::string::npos) << line;
        }
      }
    }
    // Connecting again changes nothing.
    auto again = kimi_config_text(edited->text, "https://gw.test", "sk-1", "kimi-k3");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*parse_toml(again->text), after);
    if (c.kept_verbatim) {
      EXPECT_EQ(again->text, edited->text);
    }
  }
}

// Bad syntax, 10000-deep arrays, 10000 dotted key parts and a 2000-member inline table are all
// refused by the reader. Each one is reported as replaced and still yields a config that Kimi's
// chain can read.
TEST(KimiConfig, AFileThatDoesNotParseIsReplacedAndSaidSo) {
  std::string dotted;
  for (int i = 0; i < 10000; ++i) dotted += "a.";
  std::string wide = "x = {k0 = 1";
  for (int i = 1; i < 2000; ++i) wide += ", k" + std::to_string(i) + " = 1";
  const std::string unparsable[] = {
      "default_model = = [",
      // Deeper, or wider, than the TOML reader takes in bounded time and stack.
      "a = " + std::string(10000, '[') + std::string(10000, ']') + "\n",
      dotted + "b = 1\n",
      wide + "}\n",
  };
  for (const auto& existing : unparsable) {
    SCOPED_TRACE(existing.substr(0, 40));
    auto edited = kimi_config_text(existing, "https://gw.test", "sk-1", "m");
    ASSERT_TRUE(edited.has_value());
    EXPECT_TRUE(edited->replaced_unparsable);
    EXPECT_TRUE(read_like_kimi(edited->text).has_value());
  }
}

// An absolute `KIMI_SHARE_DIR` moves the config there and leaves the home folder untouched.
TEST_F(Writers, KimiFollowsItsShareFolder) {
  const std::string share = (root_ / "kimi-share").string();
  testing::set_env("KIMI_SHARE_DIR", share);
  auto record = connect("kimi-cli");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  // The expected path is built with `os.join`, so the separators match what the platform produced.
  const std::string path = os.join(share, "config.toml");
  EXPECT_EQ((*record)["configPath"], path);
  EXPECT_TRUE(read_like_kimi(testing::read_file(path)).has_value());
  EXPECT_FALSE(fs::exists(home(".kimi/config.toml")));

  // A relative folder would depend on where Kimi starts: the default is used.
  testing::set_env("KIMI_SHARE_DIR", "relative/dir");
  ASSERT_TRUE(connect("kimi-cli"));
  EXPECT_TRUE(fs::exists(home(".kimi/config.toml")));
}

// Quotes, backslashes, control characters, triple quotes and non-ASCII text must be escaped so
// that they read back unchanged. The top-level key counts (four for Codex, three for Kimi) show
// that no value added a key.
TEST(TomlValues, CannotBreakTheFileOrAddKeys) {
  const std::string hostile[] = {
      "a\"b", "back\\slash", "line\nmodel_provider = \"evil\"", "tab\tcr\r", "\x01\x7F", "\"\"\"",
      "'''",  "é中文",
  };
  for (const auto& value : hostile) {
    SCOPED_TRACE(value);
    // `codex_config_text` returns text directly, while `kimi_config_text` returns a result that
    // has to be checked.
    std::istringstream codex(codex_config_text(value, value));
    auto table = toml::parse(codex);
    EXPECT_EQ(toml::find<std::string>(table, "model"), value);
    EXPECT_EQ(toml::find<std::string>(table, "review_model"), value);
    EXPECT_EQ(toml::find<std::string>(table, "model_provider"), "larkspan");
    EXPECT_EQ(toml::find<std::string>(table, "model_providers", "larkspan", "base_url"),
              value + "/v1");
    EXPECT_EQ(table.as_table().size(), 4u);

    auto kimi = kimi_config_text("", value, value, value);
    ASSERT_TRUE(kimi.has_value());
    auto read = read_like_kimi(kimi->text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->api_key, value);
    EXPECT_EQ(read->model, value);
    EXPECT_EQ(parse_toml(kimi->text)->as_table().size(), 3u);

    EXPECT_EQ(json::parse(codex_auth_text(value))["OPENAI_API_KEY"], value);
  }
}

// Agent ids must match exactly: an empty id, "kimi", a path-like id and a differently cased id are
// all refused. The home folder is checked to stay completely empty.
TEST_F(Writers, RefusedAgentsTouchNothing) {
  for (const char* id : {"", "kimi", "opencode", "../x", "Codex-CLI"}) {
    auto record = connect(id);
    ASSERT_FALSE(record.has_value()) << id;
    EXPECT_EQ(record.error().message, "unsupported agent: " + std::string(id));
  }
  EXPECT_TRUE(fs::is_empty(home_));
}

// A file stands where the agent's folder should be, so creating the folder fails and the message
// ends with the system's error code.
TEST_F(Writers, AFolderThatCannotBeCreatedGivesTheSystemError) {
  put(".claude", "a file where the folder should be");
  auto record = connect("claude-cli");
  ASSERT_FALSE(record.has_value());
  // ENOTDIR or EEXIST on POSIX, ERROR_ALREADY_EXISTS on Windows.
  const std::string& message = record.error().message;
  EXPECT_TRUE(message.ends_with("(os error 20)") || message.ends_with("(os error 17)") ||
              message.ends_with("(os error 183)"))
      << message;
}

// A folder in place of auth.json fails the install. Since auth.json is written before config.toml,
// config.toml keeps the user's bytes.
TEST_F(Writers, AKeyFileThatCannotBeWrittenFailsTheCodexInstall) {
  fs::create_directories(home(".codex/auth.json"));  // a folder in its place
  put(".codex/config.toml", "model = \"mine\"\n");
  auto record = connect("codex-cli");
  ASSERT_FALSE(record.has_value());
  const std::string& message = record.error().message;
  EXPECT_TRUE(message.find("(os error") != std::string::npos ||
              message == "not a regular file: " + home(".codex/auth.json"))
      << message;
  EXPECT_EQ(get(".codex/config.toml"), "model = \"mine\"\n");

  // A key file that cannot be replaced (locked on Windows): the same, with the system's reason.
  fs::remove(home(".codex/auth.json"));
  put(".codex/auth.json", "{\"tokens\": {}}");
  // This time only the rename onto auth.json fails. The message is the path plus the platform's
  // text, and both files keep their bytes.
  FailingWriteOf locked("auth.json");
  auto refused = connect_with(locked, "codex-desktop");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            home(".codex/auth.json") + ": Input/output error (os error 5)");
  EXPECT_EQ(get(".codex/auth.json"), "{\"tokens\": {}}");
  EXPECT_EQ(get(".codex/config.toml"), "model = \"mine\"\n");
}

// When a later file of an agent cannot be written, the earlier ones get their content back.
TEST_F(Writers, NoAgentIsLeftHalfConnected) {
  struct Case {
    const char* agent;
    const char* failing;  // the file whose write fails
    const char* first;    // the file written before it
    const char* first_content;
  };
  const Case cases[] = {
      {"codex-desktop", "config.toml", ".codex/auth.json",
       "{\"tokens\": {\"refresh_token\": \"rt-mine\"}}"},
      {"gemini-cli", ".env", ".gemini/settings.json", "{\"ui\": {\"theme\": \"x\"}}"},
      {"codex-cli", "config.toml", ".codex/auth.json", nullptr},  // no key file before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    // Each case starts from a fresh, empty home.
    fs::remove_all(home_);
    fs::create_directories(home_);
    if (c.first_content != nullptr) put(c.first, c.first_content);
    FailingWriteOf failing(c.failing);
    auto record = connect_with(failing, c.agent);
    ASSERT_FALSE(record.has_value());
    // The failure names the file it happened on.
    EXPECT_TRUE(record.error().message.ends_with(c.failing +
                                                 std::string(": Input/output error (os error 5)")))
        << record.error().message;
    if (c.first_content != nullptr) {
      EXPECT_EQ(get(c.first), c.first_content);
    } else {
      EXPECT_FALSE(fs::exists(home(c.first)));
    }
    // The record let go as well: what the user writes next is what a later disconnect gives back.
    const std::string edited =
        c.first_content != nullptr ? std::string(c.first_content) + "\n" : "";
    if (c.first_content != nullptr) put(c.first, edited);
    ASSERT_TRUE(connect(c.agent).has_value());
    // If the failed install had left a backup record, `restore` would bring back the old content
    // and not the user's edit.
    auto restored = restore(os, c.agent, "https://gw.test");
    ASSERT_TRUE(restored.has_value()) << restored.error().message;
    if (c.first_content != nullptr) {
      EXPECT_EQ(get(c.first), edited);
    } else {
      EXPECT_FALSE(fs::exists(home(c.first)));
    }
  }
}

}  // namespace
}  // namespace larkspan::agents
