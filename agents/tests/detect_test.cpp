#include "agents/detect.h"

#include "agents/catalog.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using testing::TempHome;

class Detect : public TempHome {
 protected:
  testing::ForwardingPlatform os;
};

TEST_F(Detect, ReportsTheWholeRecordInKeyOrder) {
  put(".claude/settings.json", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})");
  EXPECT_EQ(detect(os, "claude-cli", "k").dump(),
            R"({"agentId":"claude-cli","agentName":"Claude Code","available":true,)"
            R"("cliInstalled":false,"configExists":true,"configPath":)" +
                json(home(".claude/settings.json")).dump() +
                R"(,"desktopInstalled":false,"evidence":[],"installPath":null,)"
                R"("keyMatchesCurrentContext":true,"platform":")" +
                os.name() + R"("})");
}

TEST_F(Detect, KeyMatching) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    std::string key;
    bool matches;
  };
  const Case cases[] = {
      {"key inside a longer string", R"({"apiKey":"xx-sk-123-yy"})", "sk-123", true},
      {"key in a comment", "# sk-123\n{}", "sk-123", true},
      {"other key", R"({"apiKey":"sk-999"})", "sk-123", false},
      {"case differs", R"({"apiKey":"SK-123"})", "sk-123", false},
      {"empty key never matches", R"({"apiKey":""})", "", false},
      {"UTF-16 file", std::string("\xFF\xFEs\0k\0", 6), "s", false},
      {"no file", "", "sk-123", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home(".gemini/settings.json"));
    if (!c.content.empty()) put(".gemini/settings.json", c.content);
    json record = detect(os, "gemini-cli", c.key);
    EXPECT_EQ(record["keyMatchesCurrentContext"], c.matches);
    EXPECT_EQ(record["configExists"], !c.content.empty());
  }
}

TEST_F(Detect, InstalledFlagsFollowTheProgramFile) {
  const std::string desktop_app = codex_desktop_candidates(os).front();
  put_program(desktop_app);
  json desktop = detect(os, "codex-desktop", "k");
  EXPECT_EQ(desktop["available"], true);
  EXPECT_EQ(desktop["desktopInstalled"], true);
  EXPECT_EQ(desktop["cliInstalled"], false);
  EXPECT_EQ(desktop["configExists"], false);
  EXPECT_EQ(desktop["evidence"], json::array({"Codex Desktop found on disk"}));
  EXPECT_EQ(desktop["installPath"], desktop_app);

  put(".claude/settings.json", "{}");
  json config_only = detect(os, "claude-cli", "");
  EXPECT_EQ(config_only["available"], true);
  EXPECT_EQ(config_only["cliInstalled"], false);
  EXPECT_EQ(config_only["desktopInstalled"], false);
  EXPECT_EQ(config_only["installPath"], nullptr);

  put_program(bin_ / "opencode");
  json generic = detect(os, "opencode", "");
  EXPECT_EQ(generic["agentName"], "opencode");
  EXPECT_EQ(generic["cliInstalled"], true);
  EXPECT_EQ(generic["configPath"], home(".opencode/config"));
}

TEST_F(Detect, CodexKeyLivesInItsKeyFile) {
  put(".codex/config.toml", "model_provider = \"larkspan\"\n");
  put(".codex/auth.json", R"({"OPENAI_API_KEY": "sk-mine"})");
  EXPECT_EQ(detect(os, "codex-desktop", "sk-mine")["keyMatchesCurrentContext"], true);
  EXPECT_EQ(detect(os, "codex-cli", "sk-other")["keyMatchesCurrentContext"], false);
  std::filesystem::remove(home(".codex/config.toml"));
  EXPECT_EQ(detect(os, "codex-cli", "sk-mine")["keyMatchesCurrentContext"], false);
}

TEST_F(Detect, TheCodexPairSharesOneConfiguration) {
  put(".codex/config.toml", "model = \"m\" # k\n");
  json cli = detect(os, "codex-cli", "k");
  json desktop = detect(os, "codex-desktop", "k");
  for (const char* key : {"configPath", "configExists", "keyMatchesCurrentContext"}) {
    EXPECT_EQ(cli[key], desktop[key]) << key;
  }
  EXPECT_EQ(cli["keyMatchesCurrentContext"], true);
}

TEST_F(Detect, AnIdThatIsNotAPlainNameTouchesNothing) {
  put(".x/config", "k");  // would be reached by a path-like id
  put_program(bin_ / "sh");
  for (const char* id : {"../.x", "/bin/sh", ".x/../.x", "a\nb"}) {
    json record = detect(os, id, "k");
    EXPECT_EQ(record["agentId"], id);
    EXPECT_EQ(record["available"], false) << id;
    EXPECT_EQ(record["configExists"], false) << id;
    EXPECT_EQ(record["keyMatchesCurrentContext"], false) << id;
  }
}

TEST_F(Detect, CodexReport) {
  const std::string config = json(home(".codex/config.toml")).dump();
  EXPECT_EQ(detect_codex(os).dump(),
            R"({"native":{"available":false,"cliInstalled":false,"configExists":false,)"
            R"("configPath":)" +
                config + R"(,"desktopInstalled":false,"evidence":[]},"platform":")" + os.name() +
                R"(",)"
                R"("wsl":{"available":false,"configPath":null,"evidence":[],"home":null}})");

  put(".codex/config.toml", "");
  put_program(bin_ / "codex");
  put_program(codex_desktop_candidates(os).front());
  json native = detect_codex(os)["native"];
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
    return text.replace(text.find("MODEL"), 5, model);
  };
  struct Case {
    const char* name;
    std::string agent, file, content;
    json expected;  // the configured fields; null where a field must be absent
  };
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
      {"a comment is not a model",
       "codex-desktop",
       ".codex/config.toml",
       "# model = \"deepseek-flash\"\n",
       {{"configuredModel", nullptr}, {"configuredScene", "openai-login"}}},
      {"kimi",
       "kimi-code",
       ".kimi/config.toml",
       "model = \"kimi-k3\"\n",
       {{"configuredModel", "kimi-k3"}, {"configuredScene", nullptr}}},
      {"gemini",
       "gemini-cli",
       ".gemini/settings.json",
       R"({"model":"g-1"})",
       {{"configuredModel", "g-1"}, {"configuredScene", nullptr}}},
      {"claude carries no model",
       "claude-cli",
       ".claude/settings.json",
       R"({"model":"x"})",
       {{"configuredModel", nullptr}, {"configuredScene", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file, c.content);
    json record = detect(os, c.agent, "");
    for (const auto& [key, value] : c.expected.items()) {
      if (value.is_null()) {
        EXPECT_FALSE(record.contains(key)) << key;
      } else {
        EXPECT_EQ(record.value(key, json()), value) << key;
      }
    }
    std::filesystem::remove(home(c.file));
  }
}

TEST_F(Detect, CodexKeyFile) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"OPENAI_API_KEY": "sk-1"})", true},
      {R"({"OPENAI_API_KEY": null, "tokens": {}})", false},
      {R"({"OPENAI_API_KEY": ""})", false},
      {"not json", false},
  };
  EXPECT_EQ(detect(os, "codex-cli", "")["authExists"], false);
  for (const auto& [content, exists] : cases) {
    put(".codex/auth.json", content);
    EXPECT_EQ(detect(os, "codex-desktop", "")["authExists"], exists) << content;
  }
  EXPECT_FALSE(detect(os, "claude-cli", "").contains("authExists"));
}

TEST(Utf8, Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true}, {"\xC3\xA9", true},  {"\xE4\xB8\xAD", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC3", false}, {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace
}  // namespace larkspan::agents
