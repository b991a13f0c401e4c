/*
 * Tests the bounds checks that the settings readers make before parsing. toml_shape scans the text
 * and reports a nesting count and a widest-member count. parse_toml refuses text past the depth,
 * member or byte limits, and parse_settings_json refuses JSON nested deeper than
 * max_settings_depth. Each table-driven case sets SCOPED_TRACE, so a failure names its input.
 */
#include "agents/formats/settings_parse.h"

#include <string>

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

// Gives depth openers and then depth closers, so nested(3, '[', ']') is "[[[]]]".
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// Joins times copies of part; zero times gives an empty string.
std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(TomlShape, NestingCountsArraysTablesAndDottedKeys) {
  // Each array, inline table and dot outside quotes adds one. So "a = {b.c.d = [1]}" is 1 (table)
  // + 2 (dots) + 1 (array) = 4. Dots inside quoted keys, as in "a.b", add nothing.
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
  // The last text mixes 200 dotted table-header keys with 30 inline tables of dotted keys: neither
  // part alone need pass the limit, but together they must.
  for (const auto& text : too_deep) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_GT(toml_shape(text).nesting, max_settings_depth);
  }
}

TEST(TomlShape, WidestCountsTheMembersOfOneArrayOrInlineTable) {
  // "a = []" counts 1 and three items count 3, so an array counts one plus its commas. Commas
  // inside strings and after # are skipped, which is why the fifth case stays at 3.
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
    // Wraps 1 in depth - 1 "{b = " tables, so depth 3 gives "a = {b = {b = 1}}\n".
    return "a = " + repeated("{b = ", depth - 1) + "1" + std::string(depth - 1, '}') + "\n";
  };
  EXPECT_TRUE(parse_toml(arrays(limit)).has_value());
  EXPECT_TRUE(parse_toml(inline_tables(limit)).has_value());
  EXPECT_TRUE(parse_toml(repeated("a.", limit) + "b = 1\n").has_value());
  // Holds exactly max_toml_members entries: max_toml_members - 1 copies of "1, " and a last "1".
  const std::string wide_array = "a = [" + repeated("1, ", max_toml_members - 1) + "1]\n";
  EXPECT_TRUE(parse_toml(wide_array).has_value());
  // "a = 1\n" is 6 bytes, so this text is exactly max_toml_bytes long; the refused list adds one
  // '#' to make it one byte too many.
  const std::string large = "a = 1\n" + std::string(max_toml_bytes - 6, '#');
  EXPECT_TRUE(parse_toml(large).has_value());
  const std::string refused[] = {
      // The reader takes time that grows much faster than these texts.
      "a = [" + repeated("1, ", max_toml_members) + "1]\n",
      [] {
        std::string keys = "k0 = 1";
        // Keys k0 to k(max_toml_members) make max_toml_members + 1 members, one more than allowed.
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

TEST(SettingsJson, RefusesTextTooDeepForTheJsonRoutines) {
  auto object_chain = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\": ";
    return text + "1" + std::string(depth, '}');
  };
  // The chain at max_settings_depth parses and one level more is refused, which pins down the
  // boundary exactly.
  EXPECT_TRUE(parse_settings_json(object_chain(max_settings_depth)).has_value());
  EXPECT_FALSE(parse_settings_json(object_chain(max_settings_depth + 1)).has_value());
  EXPECT_FALSE(parse_settings_json("{\"a\": " + nested(100000, '[', ']') + "}").has_value());
  // The reader takes a NUL for the end of a `//` comment and reads on: so does the count.
  const std::string nul_ended = std::string("{// c\0", 6);
  EXPECT_FALSE(
      parse_settings_json(nul_ended + "\"a\": " + nested(100000, '[', ']') + "}").has_value());
  // Apart from the counting, the NUL-ended comment leaves the value as plain JSON would give it.
  EXPECT_EQ(parse_settings_json(nul_ended + "\"a\": [1]}"), json::parse(R"({"a": [1]})"));
  // Brackets in comments and strings are no nesting.
  EXPECT_TRUE(parse_settings_json("{\"a\": \"" + std::string(1000, '[') + "\"} // " +
                                  std::string(1000, '['))
                  .has_value());
}

}  // namespace
}  // namespace larkspan::agents
