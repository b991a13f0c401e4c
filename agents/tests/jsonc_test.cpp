/*
 * Tests the comment-tolerant JSON editor and the depth guards beside it. jsonc_set_strings sets
 * string values at key paths inside one top-level object. It copies every other byte as it stands,
 * including comments, indentation, colon spacing, trailing commas, line endings and a byte-order
 * mark. Each successful edit of a text that parses is read back with parse_settings_json and
 * compared with the same assignments applied to a parsed copy. Further tables cover texts the
 * editor must refuse, and very deep or very large inputs it must handle with an explicit stack.
 * They also cover jsonc_nesting's count of bracket depth outside strings and comments, and
 * parse_command_json's limit of 64 levels.
 */
#include "agents/formats/jsonc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/catalog/connection.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

// The two assignments used by most cases: a model name one level down and an auth type two levels
// down.
const std::vector<JsoncAssignment> gemini = {
    {{"model", "name"}, "m-2"},
    {{"security", "auth", "selectedType"}, "gemini-api-key"},
};

// depth opening brackets followed by as many closing ones. For example, nested(2, '[', ']') is
// [[]].
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// What a JSON reader with comments makes of `text` with the assignments applied to its values.
json expected_values(std::string_view text, const std::vector<JsoncAssignment>& assignments) {
  // Dereferenced without a check, so it is only called when the original text parsed.
  json document = *parse_settings_json(text);
  for (const auto& [path, value] : assignments) {
    json* member = &document;
    for (const std::string& key : path) {
      // A non-object on the path, such as a string, array or null, becomes an empty object. This
      // mirrors how the editor replaces such values.
      if (!member->is_object()) *member = json::object();
      member = &(*member)[key];
    }
    *member = value;
  }
  return document;
}

TEST(JsoncSet, EditsOnlyWhatItMust) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<JsoncAssignment> assignments;
    std::string expected;
  };
  // New members copy their siblings' indent, colon spacing and line ending, and go after the last
  // member. A comma is placed straight after the previous value, before any comment there. An
  // empty object or a new nested object is laid out on separate lines, while a one-line object
  // stays on one line.
  const Case cases[] = {
      {"existing members are replaced in place; comments stay",
       "// mine\n"
       "{\n"
       "  \"model\": { \"name\": \"old\" /* was */, \"maxSessionTurns\": 40 }, // tuned\n"
       "  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\"}}\n"
       "}\n",
       gemini,
       "// mine\n"
       "{\n"
       "  \"model\": { \"name\": \"m-2\" /* was */, \"maxSessionTurns\": 40 }, // tuned\n"
       "  \"security\": {\"auth\": {\"selectedType\": \"gemini-api-key\"}}\n"
       "}\n"},
      {"a string model becomes an object; missing objects are made at the members' indent",
       "{\n"
       "    \"model\": \"gemini-old\",\n"
       "    \"ui\": {\"theme\": \"GitHub\"} // the look\n"
       "}",
       gemini,
       "{\n"
       "    \"model\": {\n"
       "        \"name\": \"m-2\"\n"
       "    },\n"
       "    \"ui\": {\"theme\": \"GitHub\"}, // the look\n"
       "    \"security\": {\n"
       "        \"auth\": {\n"
       "            \"selectedType\": \"gemini-api-key\"\n"
       "        }\n"
       "    }\n"
       "}"},
      {"any old value is replaced, an array and null too",
       "{\"model\": [1, {\"name\": 2}], \"security\": null}", gemini,
       "{\"model\": {\"name\": \"m-2\"}, \"security\": {\"auth\": {\"selectedType\": "
       "\"gemini-api-key\"}}}"},
      {"an empty object is laid out like a new file", "{}", gemini,
       testing::new_gemini_settings("m-2")},
      {"empty nested objects, one with a comment on a line of its own",
       "{\n"
       "  \"model\": {},\n"
       "  \"security\": {\n"
       "    // nothing yet\n"
       "  }\n"
       "}\n",
       gemini,
       "{\n"
       "  \"model\": {\n"
       "    \"name\": \"m-2\"\n"
       "  },\n"
       "  \"security\": {\n"
       "    // nothing yet\n"
       "    \"auth\": {\n"
       "      \"selectedType\": \"gemini-api-key\"\n"
       "    }\n"
       "  }\n"
       "}\n"},
      {"trailing commas are kept and given to the new member",
       "{\n  \"ui\": {\"theme\": \"x\",},\n}",
       {{{"ui", "hideTips"}, "yes"}, {{"model", "name"}, "m-2"}},
       "{\n  \"ui\": {\"theme\": \"x\", \"hideTips\": \"yes\",},\n  \"model\": {\n    \"name\": "
       "\"m-2\"\n  },\n}"},
      {"one line stays one line", "{\"ui\": {\"theme\": \"x\"}}\n", gemini,
       "{\"ui\": {\"theme\": \"x\"}, \"model\": {\"name\": \"m-2\"}, \"security\": {\"auth\": "
       "{\"selectedType\": \"gemini-api-key\"}}}\n"},
      {"CRLF line ends and a byte-order mark are kept", "\xEF\xBB\xBF{\r\n  \"ui\": {}\r\n}\r\n",
       gemini,
       "\xEF\xBB\xBF{\r\n  \"ui\": {},\r\n  \"model\": {\r\n    \"name\": \"m-2\"\r\n  },\r\n"
       "  \"security\": {\r\n    \"auth\": {\r\n      \"selectedType\": \"gemini-api-key\"\r\n"
       "    }\r\n  }\r\n}\r\n"},
      {"tabs and a compact colon are copied",
       "{\n\t\"ui\":1\n}",
       {{{"model", "name"}, "m-2"}},
       "{\n\t\"ui\":1,\n\t\"model\":{\n\t\t\"name\":\"m-2\"\n\t}\n}"},
      {"comments anywhere: before the key's colon, after the last member, after the document",
       "/* head */ {\"model\" /* k */ : // why\n"
       "  {\"name\" : \"x\"} /* v */ // end\n"
       "  /* after the last member */\n"
       "} // tail",
       gemini,
       "/* head */ {\"model\" /* k */ : // why\n"
       "  {\"name\" : \"m-2\"}, /* v */ // end\n"
       "  \"security\": {\n"
       "    \"auth\": {\n"
       "      \"selectedType\": \"gemini-api-key\"\n"
       "    }\n"
       "  }\n"
       "  /* after the last member */\n"
       "} // tail"},
      {"strings that look like comments, escaped quotes and brackets in strings",
       R"({"// not": "/* x */ [{", "a\"b": "c\\", "u": "http://h/*p*/", "model": {"name": "\"//"}})",
       {{{"model", "name"}, "m-2"}},
       R"({"// not": "/* x */ [{", "a\"b": "c\\", "u": "http://h/*p*/", "model": {"name": "m-2"}})"},
      {"nested arrays and objects before the target are skipped",
       R"({"l": [[1, {"model": 1}], [], {"a": [{}]}], "model": {"x": [[["]"]]]}})",
       {{{"model", "name"}, "m-2"}},
       R"({"l": [[1, {"model": 1}], [], {"a": [{}]}], "model": {"x": [[["]"]]], "name": "m-2"}})"},
      {"of duplicate keys the last one is edited, as readers take it",
       R"({"model": {"name": "a"}, "model": {"name": "b"}, "security": 1, "security": {}})", gemini,
       R"({"model": {"name": "a"}, "model": {"name": "m-2"}, "security": 1, "security": )"
       R"({"auth": {"selectedType": "gemini-api-key"}}})"},
      {"an escaped spelling of a key is the same key",
       R"({"mod\u0065l": {"n\u0061me": "x"}})",
       {{{"model", "name"}, "m-2"}},
       R"({"mod\u0065l": {"n\u0061me": "m-2"}})"},
      {"keys and values are escaped",
       "{}",
       {{{"a\"\\\n"}, "\"}\n//\x01"}},
       "{\n  \"a\\\"\\\\\\n\": \"\\\"}\\n//\\u0001\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case here must edit successfully, and the text must match exactly, byte for byte.
    auto edited = jsonc_set_strings(c.text, c.assignments);
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    EXPECT_EQ(*edited, c.expected);
    // Readers see the user's values and ours (a trailing comma is beyond the strict reader).
    if (parse_settings_json(c.text)) {
      auto reread = parse_settings_json(*edited);
      ASSERT_TRUE(reread.has_value());
      EXPECT_EQ(*reread, expected_values(c.text, c.assignments));
    }
  }
}

TEST(JsoncSet, RefusesWhatIsNotOneObject) {
  std::string lone_surrogate_key = R"({"\ud800": 1})";
  std::string deep_unclosed = "{\"a\": " + std::string(100000, '[');
  // Each text here is refused because it is not exactly one object with only whitespace and
  // comments around it, because its syntax is broken, or because a key does not decode to valid
  // text.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"a comment only", "// nothing"},
      {"an array", "[{\"model\": {}}]"},
      {"a string", "\"{}\""},
      {"a number", "1"},
      {"two objects", "{} {}"},
      {"text after the object", "{} x"},
      {"a NUL after the object", std::string("{}\0", 3)},
      {"unterminated block comment", "{\"a\": 1 /* open"},
      {"unterminated block comment after", "{} /*"},
      {"a lone slash", "{\"a\": 1 / 2}"},
      {"unterminated string", "{\"a\": \"open}"},
      {"unterminated key", "{\"a"},
      {"a raw line end in a string", "{\"a\": \"x\ny\"}"},
      {"missing colon", "{\"a\" 1}"},
      {"missing comma", "{\"a\": 1 \"b\": 2}"},
      {"leading comma", "{, \"a\": 1}"},
      {"two commas", "{\"a\": 1,, \"b\": 2}"},
      {"a key that is not a string", "{a: 1}"},
      {"mismatched brackets", "{\"a\": [1}, \"b\": 2}"},
      {"unclosed object", "{\"a\": {\"b\": 1}"},
      {"a lone surrogate in a key", lone_surrogate_key},
      {"a high surrogate and a bad low one", R"({"\ud800\u0041": 1})"},
      {"a bad escape in a key", R"({"\x": 1})"},
      {"a short unicode escape in a key", R"({"\u12": 1})"},
      {"100,000 unclosed arrays", deep_unclosed},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto edited = jsonc_set_strings(text, gemini);
    // The same gemini assignments are tried on each text, so a refusal comes from the text alone.
    EXPECT_FALSE(edited.has_value());
  }
  // An assignment with an empty path names no member to set and is refused.
  EXPECT_FALSE(jsonc_set_strings("{}", {{{}, "x"}}).has_value());
}

TEST(JsoncSet, HostileSizesAreEditedWithoutRecursion) {
  // 100,000 levels beside the member: skipped with a stack of brackets, not the call stack.
  const std::string deep = "{\"deep\": " + nested(100000, '[', ']') + ", \"model\": {}}";
  // The array of 100,000 levels lies beside the target and has to be skipped without recursion.
  auto edited = jsonc_set_strings(deep, {{{"model", "name"}, "m"}});
  ASSERT_TRUE(edited.has_value()) << edited.error().message;
  // Only the empty model object changes. The last three characters {}} are cut and replaced by the
  // filled object plus the outer brace.
  EXPECT_EQ(*edited, deep.substr(0, deep.size() - 3) + "{\"name\": \"m\"}}");

  // Two strings of 1,048,576 characters. The second key ends in an escaped backslash and its value
  // in an escaped quote, so scanning has to track escapes over long runs while big is replaced and
  // new is appended.
  const std::string huge(1 << 20, 'x');
  const std::string big = "{\"big\": \"" + huge + "\", \"b\\\\\": \"" + huge + "\\\"\"}";
  edited = jsonc_set_strings(big, {{{"big"}, "small"}, {{"new"}, huge}});
  ASSERT_TRUE(edited.has_value()) << edited.error().message;
  EXPECT_EQ(*edited,
            "{\"big\": \"small\", \"b\\\\\": \"" + huge + "\\\"\", \"new\": \"" + huge + "\"}");

  // A lone surrogate in a value is not the editor's business; the reader refuses it.
  edited = jsonc_set_strings(R"({"v": "\udc00", "model": {}})", {{{"model", "name"}, "m"}});
  ASSERT_TRUE(edited.has_value());
  EXPECT_FALSE(parse_settings_json(*edited).has_value());
}

// Returns the greatest depth of brackets outside strings and comments, counting openings even if
// they never close. For example, {"a": [1, {"b": []}]} gives 4, and siblings take the maximum, not
// the sum. A line comment ends at either CR or LF. Brackets after an unterminated string or
// comment, or after a NUL, are not counted.
TEST(JsoncNesting, CountsOnlyTheStructure) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {"{\"a\": [1, {\"b\": []}]}", 4},
      {"[[]] [[[]]]", 3},
      {"[\"[[[\", \"\\\"[[\"]", 1},
      {"[// [[[\n]", 1},
      {"[// [[[\r]", 1},
      {"[/* [[[ */]", 1},
      {"[/* unterminated [[[", 1},
      {"[\"unterminated [[[", 1},
      {"[\"raw line end\n[[[\"]", 1},
      {std::string("[\0[[[", 5), 1},
      {nested(100000, '[', ']'), 100000},
      {std::string(100000, '{'), 100000},
  };
  for (const auto& [text, depth] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(jsonc_nesting(text), depth);
  }
}

// parse_command_json measures nesting before parsing and refuses anything past 64 levels with a
// fixed message. 64 levels pass and 65 fail.
TEST(CommandJson, RefusesDeepNestingBeforeParsing) {
  struct Case {
    std::string label;
    std::string text;
    std::string error;  // empty when it parses
  };
  const std::string too_deep = "is nested deeper than 64 levels";
  const Case cases[] = {
      {"flat", R"({"op":"detect"})", ""},
      {"arrays_at_the_limit", nested(64, '[', ']'), ""},
      {"arrays_past_the_limit", nested(65, '[', ']'), too_deep},
      {"arrays_100000_deep", nested(100000, '[', ']'), too_deep},
      {"unclosed_100000_deep", std::string(100000, '['), too_deep},
      {"objects_past_the_limit",
       [] {
         std::string text;
         // 65 nested objects, each opened with a key a, for one level past the limit.
         for (int i = 0; i < 65; ++i) text += R"({"a":)";
         return text + "1" + std::string(65, '}');
       }(),
       too_deep},
      {"brackets_in_strings_are_text", "[\"" + std::string(1000, '[') + "\\\"[\"]", ""},
      {"siblings_do_not_add_up",
       "[" +
           [] {
             std::string text;
             // 1,000 siblings two levels deep inside one array: depth 3, well under the limit.
             for (int i = 0; i < 1000; ++i) text += "[[]],";
             return text;
           }() +
           "1]",
       ""},
      {"not_json", "{op", "is not JSON"},
      // Comments are not JSON, so the parser stops at one, whatever it hides.
      {"depth_behind_a_comment", "[/*" + nested(100000, '[', ']') + "*/]", "is not JSON"},
      {"depth_after_a_line_comment", "[//\n" + nested(100000, '[', ']') + "]", too_deep},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.label;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.label;
      EXPECT_EQ(parsed.error().message, c.error) << c.label;
    }
  }
}

}  // namespace
}  // namespace larkspan::agents
