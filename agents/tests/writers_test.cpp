#include "agents/writers.h"

#include <filesystem>
#include <sstream>
#include <toml.hpp>

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingPlatform;
using testing::TempHome;

class Writers : public TempHome {
 protected:
  RecordingPlatform os;

  Result<json> connect(const std::string& agent, const std::string& base = "https://gw.test/v1",
                       const std::string& key = "sk-1", const std::string& model = "m-1") {
    return install(os,
                   {.agent_id = agent, .model_api_base_url = base, .api_key = key, .model = model});
  }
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
  for (const auto& [base, root] : cases) EXPECT_EQ(api_root(base), root) << base;
}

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
  const std::string config = json(home(".codex/config.toml")).dump();
  EXPECT_EQ(record->dump(),
            R"({"agentId":"codex-desktop","apiBaseUrl":"https://gw.test/v1","backupPath":null,)"
            R"("catalogApplied":null,"catalogErrorStage":null,"configPath":)" +
                config + R"(,"envPersistence":[)" + config + R"(],"ok":true})");

  const std::string desktop_text = get(".codex/config.toml");
  ASSERT_TRUE(connect("codex-cli"));
  EXPECT_EQ(get(".codex/config.toml"), desktop_text);
}

TEST_F(Writers, KimiWritesItsFileExactlyAndEchoesThePageId) {
  auto record = connect("kimi-code", "https://gw.test/api/");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(get(".kimi/config.toml"),
            "base_url = \"https://gw.test/api/v1\"\napi_key = \"sk-1\"\nmodel = \"m-1\"\n");
  EXPECT_EQ((*record)["agentId"], "kimi-code");
  EXPECT_EQ((*record)["apiBaseUrl"], "https://gw.test/api/v1");
}

TEST_F(Writers, ClaudeAndGeminiLayoutsForAMissingFile) {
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
  ASSERT_TRUE(connect("gemini-cli"));
  EXPECT_EQ(get(".gemini/settings.json"),
            "{\n  \"apiBaseUrl\": \"https://gw.test\",\n  \"apiKey\": \"sk-1\",\n"
            "  \"model\": \"m-1\"\n}");
}

TEST(JsonEdits, KeepTheUsersOtherKeys) {
  struct Case {
    const char* name;
    std::string existing;
    json expected_extra;  // what must survive besides our keys
  };
  const Case cases[] = {
      {"user keys and env members",
       R"({"permissions":{"allow":["Bash"]},"env":{"FOO":"bar"},"z":[1,2.5,{}]})",
       {{"permissions", {{"allow", {"Bash"}}}}, {"z", {1, 2.5, json::object()}}}},
      {"env that is a string", R"({"env":"x","keep":true})", {{"keep", true}}},
      {"a JSON array", "[1,2]", json::object()},
      {"a byte-order mark", "\xEF\xBB\xBF{\"lost\":1}", json::object()},
      {"comments", "{// c\n\"lost\":1}", json::object()},
      {"trailing comma", R"({"lost":1,})", json::object()},
      {"invalid UTF-8", "{\"lost\":\"\xFF\"}", json::object()},
      {"duplicate keys", R"({"d":1,"d":2})", {{"d", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json claude = json::parse(claude_settings_text(c.existing, "https://r", "k"));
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

    json gemini = json::parse(gemini_settings_text(c.existing, "https://r", "k", "m"));
    json expected = c.expected_extra;
    if (std::string(c.name) == "user keys and env members") expected["env"] = {{"FOO", "bar"}};
    if (std::string(c.name) == "env that is a string") expected["env"] = "x";
    expected["apiBaseUrl"] = "https://r";
    expected["apiKey"] = "k";
    expected["model"] = "m";
    EXPECT_EQ(gemini, expected);
  }
}

TEST(TomlValues, CannotBreakTheFileOrAddKeys) {
  const std::string hostile[] = {
      "a\"b", "back\\slash", "line\nmodel_provider = \"evil\"", "tab\tcr\r", "\x01\x7F", "\"\"\"",
      "'''",  "é中文",
  };
  for (const auto& value : hostile) {
    SCOPED_TRACE(value);
    std::istringstream codex(codex_config_text(value, value));
    auto table = toml::parse(codex);
    EXPECT_EQ(toml::find<std::string>(table, "model"), value);
    EXPECT_EQ(toml::find<std::string>(table, "review_model"), value);
    EXPECT_EQ(toml::find<std::string>(table, "model_provider"), "larkspan");
    EXPECT_EQ(toml::find<std::string>(table, "model_providers", "larkspan", "base_url"),
              value + "/v1");
    EXPECT_EQ(table.as_table().size(), 4u);

    std::istringstream kimi(kimi_config_text(value, value, value));
    auto kimi_table = toml::parse(kimi);
    EXPECT_EQ(toml::find<std::string>(kimi_table, "api_key"), value);
    EXPECT_EQ(kimi_table.as_table().size(), 3u);

    EXPECT_EQ(json::parse(codex_auth_text(value))["OPENAI_API_KEY"], value);
  }
}

TEST_F(Writers, RefusedAgentsTouchNothing) {
  for (const char* id : {"", "kimi", "opencode", "../x", "Codex-CLI"}) {
    auto record = connect(id);
    ASSERT_FALSE(record.has_value()) << id;
    EXPECT_EQ(record.error().message, "unsupported agent: " + std::string(id));
  }
  EXPECT_TRUE(fs::is_empty(home_));
}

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

}  // namespace
}  // namespace larkspan::agents
