#include "agents/detect.h"

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using testing::TempHome;

class Detect : public TempHome {
 protected:
  platform::Platform& os = platform::system_platform();
};

TEST_F(Detect, ReportsTheWholeRecordInKeyOrder) {
  put(".claude/settings.json", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})");
  EXPECT_EQ(detect(os, "claude-cli", "k").dump(),
            R"({"agentId":"claude-cli","agentName":"Claude Code","available":true,)"
            R"("cliInstalled":false,"configExists":true,"configPath":")" +
                home(".claude/settings.json") +
                R"(","desktopInstalled":false,"evidence":[],"installPath":null,)"
                R"("keyMatchesCurrentContext":true,"platform":"linux"})");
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
  put_program(home_ / "Applications/Codex.AppImage");
  json desktop = detect(os, "codex-desktop", "k");
  EXPECT_EQ(desktop["available"], true);
  EXPECT_EQ(desktop["desktopInstalled"], true);
  EXPECT_EQ(desktop["cliInstalled"], false);
  EXPECT_EQ(desktop["configExists"], false);
  EXPECT_EQ(desktop["evidence"], json::array({"Codex Desktop found on disk"}));
  EXPECT_EQ(desktop["installPath"], home("Applications/Codex.AppImage"));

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
  const std::string config = home(".codex/config.toml");
  EXPECT_EQ(detect_codex(os).dump(),
            R"({"native":{"available":false,"cliInstalled":false,"configExists":false,)"
            R"("configPath":")" +
                config +
                R"(","desktopInstalled":false,"evidence":[]},"platform":"linux",)"
                R"("wsl":{"available":false,"configPath":null,"evidence":[],"home":null}})");

  put(".codex/config.toml", "");
  put_program(bin_ / "codex");
  put_program(home_ / "Applications/Codex.AppImage");
  json native = detect_codex(os)["native"];
  EXPECT_EQ(native["evidence"], json::array({"codex CLI found on PATH", "Codex desktop app found",
                                             "Codex config found"}));
  EXPECT_EQ(native["available"], true);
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
