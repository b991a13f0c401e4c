/*
 * Checks which files hold each agent's connection and whether a file's text holds one this program
 * wrote. connection_files lists the main settings file before any key file, and
 * holds_larkspan_connection decides from the agent id, the file path and its text, compared
 * against the service root.
 */
#include "agents/catalog/connection.h"

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

class Connection : public TempHome {
 protected:
  testing::ForwardingPlatform os;
};

TEST_F(Connection, ListsEachAgentsFilesMainFirst) {
  // Both codex ids share config.toml and auth.json under .codex; an id outside the catalog, such
  // as ssh, gets no files.
  EXPECT_EQ(connection_files(os, "codex-desktop"),
            (std::vector<std::string>{home(".codex/config.toml"), home(".codex/auth.json")}));
  EXPECT_EQ(connection_files(os, "claude-cli"),
            std::vector<std::string>{home(".claude/settings.json")});
  EXPECT_EQ(connection_files(os, "gemini-cli"),
            (std::vector<std::string>{home(".gemini/settings.json"), home(".gemini/.env")}));
  EXPECT_EQ(connection_files(os, "kimi-code"), std::vector<std::string>{home(".kimi/config.toml")});
  EXPECT_TRUE(connection_files(os, "ssh").empty());
}

TEST(ConnectionContent, RecognisesOnlyWhatThisProgramWrites) {
  const std::string root = "https://larkspan.example";
  struct Case {
    const char* agent;
    const char* path;
    const char* text;
    bool ours;
  };
  // Codex counts as connected once a larkspan provider table exists, even with a different name
  // field, while auth.json or unparsable TOML never counts. Claude needs ANTHROPIC_BASE_URL equal
  // to the root, with comments and a trailing "/v1/" allowed. The gemini .env line counts with or
  // without export and quotes, and kimi needs providers.larkspan. An id outside the catalog does
  // not count, even with text that would count for codex.
  const Case cases[] = {
      {"codex-cli", "/h/.codex/config.toml",
       "model_provider = \"larkspan\"\n[model_providers.larkspan]\nname = \"Larkspan\"\n", true},
      {"codex-cli", "/h/.codex/config.toml", "model = \"o4-mini\"\n", false},
      {"codex-cli", "/h/.codex/config.toml", "[model_providers.larkspan]\nname = \"x\"\n", true},
      {"codex-cli", "/h/.codex/config.toml", "not = [toml", false},
      {"codex-cli", "/h/.codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-x\"}", false},
      {"claude-cli", "/h/.claude/settings.json",
       "{\"env\": {\"ANTHROPIC_BASE_URL\": \"https://larkspan.example\"}}", true},
      // Comments and a "/v1" ending do not hide our base URL.
      {"claude-desktop", "/h/.claude/settings.json",
       "{// mine\n\"env\": {\"ANTHROPIC_BASE_URL\": \"https://larkspan.example/v1/\"}}", true},
      {"claude-cli", "/h/.claude/settings.json",
       "{\"env\": {\"ANTHROPIC_BASE_URL\": \"https://api.other.example\"}}", false},
      {"claude-cli", "/h/.claude/settings.json", "{\"model\": \"opus\"}", false},
      {"gemini-cli", "/h/.gemini/.env", "GOOGLE_GEMINI_BASE_URL=https://larkspan.example\n", true},
      {"gemini-cli", "/h/.gemini/.env",
       "export GOOGLE_GEMINI_BASE_URL=\"https://larkspan.example\"", true},
      {"gemini-cli", "/h/.gemini/.env", "GEMINI_API_KEY=mine\n", false},
      {"gemini-cli", "/h/.gemini/settings.json", "{\"model\": {\"name\": \"x\"}}", false},
      {"kimi-code", "/h/.kimi/config.toml",
       "default_model = \"larkspan\"\n[providers.larkspan]\ntype = \"kimi\"\n", true},
      {"kimi-cli", "/h/.kimi/config.toml", "[providers.moonshot]\ntype = \"kimi\"\n", false},
      {"opencode", "/h/.opencode/config", "model_provider = \"larkspan\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_larkspan_connection(c.agent, c.path, c.text, root), c.ours)
        << c.agent << " " << c.path << "\n"
        << c.text;
  }
}

}  // namespace
}  // namespace larkspan::agents
