#include "agents/connection.h"

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

class Connection : public TempHome {
 protected:
  testing::ForwardingPlatform os;
};

TEST_F(Connection, ListsEachAgentsFilesMainFirst) {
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

TEST(ConnectionContent, ReadsDotenvValuesLikeTheAgentsDo) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"KEY=a\n", "a"},
      {"OTHER=1\nKEY=b\r\n", "b"},
      {"export KEY = 'c d'\n", "c d"},
      {"KEY=\"e#f\"\n", "e#f"},
      {"KEY=g # note\n", "g"},
      {"KEY=first\nKEY=last\n", "last"},
      {"# KEY=no\nKEYS=no\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dotenv_value(c.text, "KEY"), c.value) << c.text;
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(TomlShape, NestingCountsArraysTablesAndDottedKeys) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"a = 1\nb = 1.5\nc = 1979-05-27T07:32:00.999Z\n", 0},
      {"a = [1, [2.5, 3.5]]", 2},
      {"a = [\n  [\n    1,\n  ],\n]\n", 2},
      {"a.b.c = 1", 2},
      {"\"a.b\".'c.d' = 1", 1},
      {"a.b = [1.5, 2.5]", 2},
      {"a = {b = {c = 1}}", 2},
      {"a = {b.c.d = [1]}", 4},
      {"a = [{b.c = 1}, {d = 1}]", 3},
      {"[a.b.c]\nd = [[1]]", 8},
      {"[[a.b]]\nc = 1", 4},
      {"[a.\"x]y\".b]", 6},
      {R"(a = "[[[\"[[")", 0},
      {R"(a = '[[[\')", 0},
      {"a = \"\"\"\n[[[\n\\\"\"\"[[\"\"\"\n", 0},
      {"a = '''[[['''''\n", 0},
      {"a = 1 # [[[ {{{\n", 0},
      // Where the text stops being TOML the count may only run high.
      {"a = \"open\nb = [[[", 3},
      {std::string("a = 1 # c\0[[[", 13), 3},
  };
  for (const auto& [text, depth] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toml_shape(text).nesting, depth);
  }
  // Counted only until past the limit.
  const std::string too_deep[] = {
      "a = " + std::string(100000, '['),
      "a = " + repeated("{b = ", 100000),
      repeated("a.", 100000) + "b = 1",
      "[" + repeated("a.", 100000) + "b]",
      "[" + repeated("a.", 200) + "b]\nc = " + repeated("{d.e = ", 30),
  };
  for (const auto& text : too_deep) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_GT(toml_shape(text).nesting, max_settings_depth);
  }
}

TEST(TomlShape, WidestCountsTheMembersOfOneArrayOrInlineTable) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"a = 1\nb = 2\n", 0},
      {"a = []", 1},
      {"a = [1, 2, 3]", 3},
      {"a = [1, 2, 3,]", 4},  // a trailing comma counts high
      {"a = {x = 1, y = [1, 2]}\nb = [\"x,y\", 'z,', 1] # ,,,,", 3},
      {"[t]\nx = 1\ny = 2\nz = 3\n", 0},  // keys of a table are no members of one
  };
  for (const auto& [text, widest] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toml_shape(text).widest, widest);
  }
}

TEST(TomlShape, TextTooDeepWideOrLargeForTheReaderIsNotParsed) {
  const std::size_t limit = max_settings_depth;
  auto arrays = [](std::size_t depth) {
    return "a = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  auto inline_tables = [](std::size_t depth) {
    return "a = " + repeated("{b = ", depth - 1) + "1" + std::string(depth - 1, '}') + "\n";
  };
  EXPECT_TRUE(parse_toml(arrays(limit)).has_value());
  EXPECT_TRUE(parse_toml(inline_tables(limit)).has_value());
  EXPECT_TRUE(parse_toml(repeated("a.", limit) + "b = 1\n").has_value());
  const std::string wide_array = "a = [" + repeated("1, ", max_toml_members - 1) + "1]\n";
  EXPECT_TRUE(parse_toml(wide_array).has_value());
  const std::string large = "a = 1\n" + std::string(max_toml_bytes - 6, '#');
  EXPECT_TRUE(parse_toml(large).has_value());
  const std::string refused[] = {
      // The reader takes time that grows much faster than these texts.
      "a = [" + repeated("1, ", max_toml_members) + "1]\n",
      [] {
        std::string keys = "k0 = 1";
        for (std::size_t i = 1; i <= max_toml_members; ++i) {
          keys += ", k" + std::to_string(i) + " = 1";
        }
        return "a = {" + keys + "}\n";
      }(),
      large + "#",
      arrays(limit + 1),
      arrays(10000),
      inline_tables(10000),
      repeated("a.", 10000) + "b = 1\n",
      "[" + repeated("a.", 10000) + "b]\n",
      // Broken UTF-8 in a literal string sends the reader past the end of its buffer.
      "a = 'lark" + std::string(64, '\xC5') + "span'\nb = \"m\"\n",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(parse_toml(text).has_value());
  }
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
