#include "agents/formats/document.h"

#include <gtest/gtest.h>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/connection.h"
#include "agents/connect/writers.h"
#include "agents/platform/platform.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

std::string sha256(std::string_view bytes) { return platform::system_platform().sha256_hex(bytes); }

struct Case {
  const char* name;
  std::string file;      // the file's name, which gives its format and our keys
  std::string original;  // O, the user's file
  std::string written;   // C, as this program wrote it
  std::string current;   // C', the file now
  Merge::Kind kind;
  std::string expected;  // the merged text
  std::size_t kept;
};

Merge merged(const Case& c) {
  const DocumentFormat format = format_of(c.file);
  const Written written = written_of(format, c.written, "salt", sha256);
  EXPECT_TRUE(written.snapshot.has_value()) << c.written;
  return merge_documents(
      format, c.original, written, sha256, c.current,
      larkspan_keys(c.file.ends_with(".toml") ? "codex-cli" : "claude-cli", c.file));
}

std::string claude(std::string_view user) {
  return claude_settings_text(user, "http://127.0.0.1:9", "sk-ls-ours").text;
}

TEST(ThreeWayMerge, ClaudeSettingsKeepWhatChangedWhileConnected) {
  const std::string user =
      "{\n"
      "  \"permissions\": {\n"
      "    \"allow\": [\"Bash(ls)\"]\n"
      "  },\n"
      "  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-own\", \"FOO\": \"1\"}\n"
      "}\n";
  const std::string connected = claude(user);
  auto with = [&](const std::function<void(nlohmann::json&)>& change) {
    auto document = nlohmann::json::parse(connected);
    change(document);
    return document.dump(2);
  };
  const Case cases[] = {
      {"a marketplace added, as the agent writes it", "settings.json", user, connected,
       with([](auto& d) {
         d["extraKnownMarketplaces"] = {
             {"team-tools", {{"source", {{"path", "/tmp/mk"}, {"source", "directory"}}}}}};
       }),
       Merge::Kind::merged,
       "{\n"
       "  \"permissions\": {\n"
       "    \"allow\": [\"Bash(ls)\"]\n"
       "  },\n"
       "  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-own\", \"FOO\": \"1\"},\n"
       "  \"extraKnownMarketplaces\": {\n"
       "    \"team-tools\": {\n"
       "      \"source\": {\n"
       "        \"path\": \"/tmp/mk\",\n"
       "        \"source\": \"directory\"\n"
       "      }\n"
       "    }\n"
       "  }\n"
       "}\n",
       1},
      {"our keys go back to the user's values, their own keys keep the change", "settings.json",
       user, connected, with([](auto& d) {
         d["env"]["ANTHROPIC_AUTH_TOKEN"] = "other";
         d["env"]["ANTHROPIC_API_KEY"] = "changed";
         d["env"]["FOO"] = "2";
       }),
       Merge::Kind::merged,
       "{\n"
       "  \"permissions\": {\n"
       "    \"allow\": [\"Bash(ls)\"]\n"
       "  },\n"
       "  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-own\", \"FOO\": \"2\"}\n"
       "}\n",
       1},
      {"arrays are one value each", "settings.json", user, connected,
       with([](auto& d) { d["permissions"]["allow"].push_back("Read(**)"); }), Merge::Kind::merged,
       "{\n"
       "  \"permissions\": {\n"
       "    \"allow\": [\n"
       "      \"Bash(ls)\",\n"
       "      \"Read(**)\"\n"
       "    ]\n"
       "  },\n"
       "  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-own\", \"FOO\": \"1\"}\n"
       "}\n",
       1},
      {"an object holding ours removed: only the user's members go", "settings.json", user,
       connected, with([](auto& d) { d.erase("env"); }), Merge::Kind::merged,
       "{\n"
       "  \"permissions\": {\n"
       "    \"allow\": [\"Bash(ls)\"]\n"
       "  },\n"
       "  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-own\"}\n"
       "}\n",
       1},
      {"a member removed", "settings.json", user, connected,
       with([](auto& d) { d.erase("permissions"); }), Merge::Kind::merged,
       "{\n"
       "  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-own\", \"FOO\": \"1\"}\n"
       "}\n",
       1},
      {"nothing but the layout changed", "settings.json", user, connected,
       nlohmann::json::parse(connected).dump(), Merge::Kind::merged, user, 0},
      {"an object holding ours made something else: no merge", "settings.json", user, connected,
       with([](auto& d) { d["env"] = "x"; }), Merge::Kind::not_merged, "", 0},
      {"a file that no longer parses", "settings.json", user, connected, connected + "}",
       Merge::Kind::current_unparsable, "", 0},
      {"a user's file that never parsed", "settings.json", "{oops", claude("{oops"),
       with([](auto& d) { d["model"] = "opus"; }), Merge::Kind::original_unparsable, "", 0},
      {"no file of the user's: the changes alone", "settings.json", "", claude(""),
       [&] {
         auto document = nlohmann::json::parse(claude(""));
         document["model"] = "opus";
         return document.dump(2);
       }(),
       Merge::Kind::merged, "{\n  \"model\": \"opus\"\n}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Merge merge = merged(c);
    EXPECT_EQ(merge.kind, c.kind);
    if (c.kind != Merge::Kind::merged) continue;
    EXPECT_EQ(merge.text, c.expected);
    EXPECT_EQ(merge.kept, c.kept);
  }
}

TEST(ThreeWayMerge, GeminiSettingsKeepTheUsersCommentsAndLayout) {
  const std::string user =
      "// My Gemini CLI settings\n"
      "{\n"
      "  \"general\": {\n"
      "    \"vimMode\": true // muscle memory\n"
      "  },\n"
      "  \"security\": { \"auth\": { \"selectedType\": \"oauth-personal\" } },\n"
      "  \"mcpServers\": {\n"
      "    \"docs\": { \"command\": \"docs-server\" } // mine\n"
      "  }\n"
      "}\n";
  const std::string connected = gemini_settings_text(user, "gemini-2.5-pro").text;
  // What `gemini mcp add -s user fetch node /opt/fetch.js` leaves: the whole file rewritten.
  const std::string after_add =
      "// My Gemini CLI settings\n"
      "{\n"
      "  \"general\": {\n"
      "    \"vimMode\": true // muscle memory\n"
      "  },\n"
      "  \"security\": {\n"
      "    \"auth\": {\n"
      "      \"selectedType\": \"gemini-api-key\"\n"
      "    }\n"
      "  },\n"
      "  \"mcpServers\": {\n"
      "    \"docs\": {\n"
      "      \"command\": \"docs-server\"\n"
      "    }, // mine\n"
      "    \"fetch\": {\n"
      "      \"command\": \"node\",\n"
      "      \"args\": [\n"
      "        \"/opt/fetch.js\"\n"
      "      ]\n"
      "    }\n"
      "  },\n"
      "  \"model\": {\n"
      "    \"name\": \"gemini-2.5-pro\"\n"
      "  }\n"
      "}\n";
  const Case c{"an MCP server added",
               "settings.json",
               user,
               connected,
               after_add,
               Merge::Kind::merged,
               "// My Gemini CLI settings\n"
               "{\n"
               "  \"general\": {\n"
               "    \"vimMode\": true // muscle memory\n"
               "  },\n"
               "  \"security\": { \"auth\": { \"selectedType\": \"oauth-personal\" } },\n"
               "  \"mcpServers\": {\n"
               "    \"docs\": { \"command\": \"docs-server\" }, // mine\n"
               "    \"fetch\": {\n"
               "      \"command\": \"node\",\n"
               "      \"args\": [\n"
               "        \"/opt/fetch.js\"\n"
               "      ]\n"
               "    }\n"
               "  }\n"
               "}\n",
               1};
  const DocumentFormat format = format_of(c.file);
  const Merge merge =
      merge_documents(format, user, written_of(format, connected, "s", sha256), sha256, after_add,
                      larkspan_keys("gemini-cli", "settings.json"));
  ASSERT_EQ(merge.kind, Merge::Kind::merged);
  EXPECT_EQ(merge.text, c.expected);
  EXPECT_EQ(merge.kept, 1u);
}

TEST(ThreeWayMerge, CodexConfigKeepsWhatTheAgentAdded) {
  const std::string user =
      "# My own Codex settings\n"
      "model = \"gpt-user-own\"   # chosen\n"
      "approval_policy = \"on-request\"\n"
      "\n"
      "# servers\n"
      "[mcp_servers.docs]\n"
      "command = \"docs-server\"\n"
      "\n"
      "[history]\n"
      "persistence = \"none\"\n";
  auto connected = codex_config_edit(user, "gpt-6-astra", "http://127.0.0.1:9");
  ASSERT_TRUE(connected.has_value());
  const std::string& c = connected->text;
  auto replaced = [&](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"an MCP server, where `codex mcp add` puts it", "config.toml", user, c,
       replaced(c, "\n[history]",
                "\n[mcp_servers.fetch]\ncommand = \"node\"\nargs = [\"/opt/fetch.js\"]\n\n"
                "[mcp_servers.fetch.env]\nTOKEN = \"abc\"\n\n[history]"),
       Merge::Kind::merged,
       "# My own Codex settings\n"
       "model = \"gpt-user-own\"   # chosen\n"
       "approval_policy = \"on-request\"\n"
       "\n"
       "# servers\n"
       "[mcp_servers.docs]\n"
       "command = \"docs-server\"\n"
       "\n"
       "[mcp_servers.fetch]\n"
       "command = \"node\"\n"
       "args = [\"/opt/fetch.js\"]\n"
       "\n"
       "[mcp_servers.fetch.env]\n"
       "TOKEN = \"abc\"\n"
       "\n"
       "[history]\n"
       "persistence = \"none\"\n",
       1},
      {"a trusted project and a model chosen in the agent", "config.toml", user, c,
       replaced(c, "model = \"gpt-6-astra\"",
                "model = \"gpt-5.5\"\nmodel_reasoning_effort = \"high\"") +
           "\n[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n",
       Merge::Kind::merged,
       "# My own Codex settings\n"
       "model = \"gpt-user-own\"   # chosen\n"
       "approval_policy = \"on-request\"\n"
       "model_reasoning_effort = \"high\"\n"
       "\n"
       "# servers\n"
       "[mcp_servers.docs]\n"
       "command = \"docs-server\"\n"
       "\n"
       "[history]\n"
       "persistence = \"none\"\n"
       "\n"
       "[projects.\"/home/me/work\"]\n"
       "trust_level = \"trusted\"\n",
       2},
      {"a table the user dropped while connected", "config.toml", user, c,
       replaced(c, "[history]\npersistence = \"none\"\n", ""), Merge::Kind::merged,
       "# My own Codex settings\n"
       "model = \"gpt-user-own\"   # chosen\n"
       "approval_policy = \"on-request\"\n"
       "\n"
       "# servers\n"
       "[mcp_servers.docs]\n"
       "command = \"docs-server\"\n",
       1},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const Merge merge = merged(item);
    EXPECT_EQ(merge.kind, item.kind);
    EXPECT_EQ(merge.text, item.expected);
    EXPECT_EQ(merge.kept, item.kept);
  }
}

TEST(ThreeWayMerge, DotenvLinesChangeWhereTheyStand) {
  const std::string user = "# keys\r\nGEMINI_API_KEY=AIza-own\r\nOTHER=1\r\n";
  auto connected = gemini_env_text(user, "http://127.0.0.1:9", "sk-ls-ours");
  ASSERT_TRUE(connected.has_value());
  std::string current = *connected;
  current.replace(current.find("OTHER=1"), 7, "export OTHER='3 4'");
  current += "NEW=2\n";
  const Merge merge = merge_documents(DocumentFormat::dotenv, user,
                                      written_of(DocumentFormat::dotenv, *connected, "s", sha256),
                                      sha256, current, larkspan_keys("gemini-cli", ".env"));
  ASSERT_EQ(merge.kind, Merge::Kind::merged);
  EXPECT_EQ(merge.text, "# keys\r\nGEMINI_API_KEY=AIza-own\r\nexport OTHER='3 4'\r\nNEW=2\n");
  EXPECT_EQ(merge.kept, 2u);
}

TEST(ThreeWayMerge, WhatIsKeptOfOurOutputHoldsNoValueInTheClear) {
  const std::string text = claude("{\"mcp\": {\"token\": \"user-secret\"}}");
  const Written written = written_of(DocumentFormat::json, text, "salt", sha256);
  ASSERT_TRUE(written.snapshot && written.lines);
  std::string stored = snapshot_json(*written.snapshot).dump();
  for (const auto& line : *written.lines) stored += line;
  for (const char* secret : {"sk-ls-ours", "user-secret", "127.0.0.1"}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(snapshot_from_json(snapshot_json(*written.snapshot)), *written.snapshot);
}

TEST(ThreeWayMerge, KeysComeOutWhenTheUsersFileIsLost) {
  const std::string connected = claude("{\"model\": \"opus\"}");
  auto stripped =
      without_keys(DocumentFormat::json, connected, larkspan_keys("claude-cli", "settings.json"));
  ASSERT_TRUE(stripped.has_value());
  EXPECT_EQ(nlohmann::json::parse(*stripped),
            nlohmann::json::parse(R"({"env": {}, "model": "opus"})"));
}

}  // namespace
}  // namespace larkspan::agents
