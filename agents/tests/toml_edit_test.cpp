/*
 * Drives toml_edit through tables of cases: each edit names a key path and either a TOML source
 * that defines the value for that path or no source, which means remove it. The result must equal
 * the expected text byte for byte and must still parse. The cases check that comments, blank
 * lines, line ends and untouched keys stay as they were, that edits reach into inline tables, and
 * that the whole call is refused when a target cannot be changed in place or the input does not
 * scan. The last test checks the statement kinds, key paths and value spans that toml_statements
 * reports.
 */
#include "agents/formats/toml_edit.h"

#include <gtest/gtest.h>

#include "agents/catalog/connection.h"
#include "agents/formats/toml_scan.h"

namespace larkspan::agents {
namespace {

// One scenario: name labels the failure trace, text is the input document, edits all go into a
// single toml_edit call, and expected is the exact output, including comments and line ends.
struct Case {
  const char* name;
  std::string text;
  std::vector<TomlEdit> edits;
  std::string expected;
};

// The edit must succeed, and its error message is printed if it does not. The output must match
// expected exactly and must parse again, so an edit that produces the right bytes as broken TOML
// still fails.
void expect_edited(const Case& c) {
  SCOPED_TRACE(c.name);
  auto edited = toml_edit(c.text, c.edits);
  ASSERT_TRUE(edited.has_value()) << edited.error().message;
  EXPECT_EQ(*edited, c.expected);
  EXPECT_TRUE(parse_toml(*edited).has_value());
}

// Each edit here takes the new value from a source text, and the expected outputs show that only
// the addressed lines change.
TEST(TomlEdit, ChangesOnlyWhatItMust) {
  // One source serves several cases, and each edit takes only what its path names from it: path
  // model takes model = "m" and leaves model_provider and the table out.
  const std::string provider =
      "model_provider = \"larkspan\"\n"
      "model = \"m\"\n"
      "\n"
      "[model_providers.larkspan]\n"
      "name = \"Larkspan\"\n";
  // The array spans lines and holds a comment, so a copied table must keep its inner layout; the
  // CRLF case expects these same lines ending in CR LF.
  const std::string added_server =
      "[mcp_servers.fetch]\n"
      "command = \"node\"\n"
      "args = [\n  \"/opt/fetch.js\", # the script\n]\n"
      "\n"
      "[mcp_servers.fetch.env]\n"
      "TOKEN = \"abc\"\n";
  // The placement rules shown here: a missing top-level key goes after the last top-level pair and
  // before the first header, and a new table goes after its last sibling. Removing a table removes
  // its subtables too, as profiles.work.sub goes in the removal case, and a dotted key such as
  // notices.hide inside a section counts as that path.
  const Case cases[] = {
      {"a key set where it stands, its comment kept",
       "# mine\nmodel = \"o3\"   # chosen\n[history]\npersistence = \"none\"\n",
       {{{"model"}, provider}},
       "# mine\nmodel = \"m\"   # chosen\n[history]\npersistence = \"none\"\n"},
      {"a missing top-level key after the last one, before the tables",
       "# mine\nmodel = \"o3\"\n\n[history]\npersistence = \"none\"\n",
       {{{"model_provider"}, provider}},
       "# mine\nmodel = \"o3\"\nmodel_provider = \"larkspan\"\n\n[history]\npersistence = "
       "\"none\"\n"},
      {"a top-level key into a file of tables only",
       "# mine\n[history]\npersistence = \"none\"\n",
       {{{"model"}, provider}},
       "# mine\nmodel = \"m\"\n\n[history]\npersistence = \"none\"\n"},
      {"a table replaced where it stands, the next table's comment kept",
       "[model_providers.larkspan]\nname = \"Mine\"\nenv_key = \"K\"\n\n# next\n[tui]\nx = 1\n",
       {{{"model_providers", "larkspan"}, provider}},
       "[model_providers.larkspan]\nname = \"Larkspan\"\n\n# next\n[tui]\nx = 1\n"},
      {"a new table after its siblings",
       "[mcp_servers.docs]\ncommand = \"docs\"\n\n[projects.\"/p\"]\ntrust_level = \"trusted\"\n",
       {{{"mcp_servers", "fetch"}, added_server}},
       "[mcp_servers.docs]\ncommand = \"docs\"\n\n" + added_server +
           "\n[projects.\"/p\"]\ntrust_level = \"trusted\"\n"},
      {"a new table at the end, on CRLF lines",
       "a = 1\r\n",
       {{{"mcp_servers", "fetch"}, added_server}},
       "a = 1\r\n\r\n[mcp_servers.fetch]\r\ncommand = \"node\"\r\nargs = [\r\n  \"/opt/fetch.js\", "
       "# "
       "the script\r\n]\r\n\r\n[mcp_servers.fetch.env]\r\nTOKEN = \"abc\"\r\n"},
      {"a key into an existing table, with a quoted name",
       "[features]\nweb_search = true\n\n[tui]\nx = 1\n",
       {{{"features", "a.b"}, "[features]\n\"a.b\" = false\n"}},
       "[features]\nweb_search = true\n\"a.b\" = false\n\n[tui]\nx = 1\n"},
      {"a key below a table without a header of its own",
       "[mcp_servers.docs]\ncommand = \"docs\"\n",
       {{{"features", "x"}, "features.x = true\n"}},
       "features.x = true\n\n[mcp_servers.docs]\ncommand = \"docs\"\n"},
      {"a key, a table and a dotted key removed",
       "profile = \"work\" # old\nmodel = \"o3\"\n[profiles.work]\nmodel = "
       "\"x\"\n\n[profiles.work.sub]\n"
       "y = 2\n\n[tui]\nnotices.hide = true\nkeep = 1\n",
       {{{"profile"}, std::nullopt},
        {{"profiles"}, std::nullopt},
        {{"tui", "notices"}, std::nullopt}},
       "model = \"o3\"\n[tui]\nkeep = 1\n"},
      {"a multi-line string that looks like a header stays",
       "note = \"\"\"\n[model_providers.larkspan]\n\"\"\"\n",
       {{{"model"}, provider}},
       "note = \"\"\"\n[model_providers.larkspan]\n\"\"\"\nmodel = \"m\"\n"},
      {"no line end at the end", "a = 1", {{{"model"}, provider}}, "a = 1\nmodel = \"m\"\n"},
  };
  for (const auto& c : cases) expect_edited(c);
}

// When the path ends inside an inline table, that table is rewritten on its own line, and the
// other members, their order and any comment after the brace stay.
TEST(TomlEdit, ChangesInsideInlineTablesKeepTheOtherMembers) {
  const std::string server = "mcp_servers.foo = { command = \"npx\", args = [\"x\"] }\n";
  // The source may define the value as a header table, a dotted key or an inline table, and the
  // output keeps the form the target already has: the last case copies args out of an inline table
  // into a [mcp_servers.foo] section as a plain pair.
  const Case cases[] = {
      {"a member set where it stands",
       server,
       {{{"mcp_servers", "foo", "args"}, "mcp_servers.foo.args = [\"y\", \"z\"]\n"}},
       "mcp_servers.foo = { command = \"npx\", args = [\"y\", \"z\"] }\n"},
      {"a member added, its value taken from an inline table of the source",
       server,
       {{{"mcp_servers", "foo", "env"},
         "[mcp_servers]\nfoo = { command = \"npx\", env = { A = \"1\" } }\n"}},
       "mcp_servers.foo = { command = \"npx\", args = [\"x\"], env = { A = \"1\" } }\n"},
      {"a member removed",
       server,
       {{{"mcp_servers", "foo", "command"}, std::nullopt}},
       "mcp_servers.foo = { args = [\"x\"] }\n"},
      {"the last member removed",
       "a = { b = 1 } # kept\n",
       {{{"a", "b"}, std::nullopt}},
       "a = {} # kept\n"},
      {"a member of a nested inline table",
       "[x]\nproviders = { mine = { type = \"kimi\", key = \"k\" } }\n",
       {{{"x", "providers", "mine", "key"}, "x.providers.mine.key = \"k2\"\n"}},
       "[x]\nproviders = { mine = { type = \"kimi\", key = \"k2\" } }\n"},
      {"into an empty inline table", "a = {}\n", {{{"a", "b"}, "a.b = 1\n"}}, "a = { b = 1 }\n"},
      {"a value of an inline table into a table with a header",
       "[mcp_servers.foo]\ncommand = \"npx\"\n",
       {{{"mcp_servers", "foo", "args"}, server}},
       "[mcp_servers.foo]\ncommand = \"npx\"\nargs = [\"x\"]\n"},
  };
  for (const auto& c : cases) expect_edited(c);
}

// Each case must fail as a whole, so expected stays empty and is never compared. Either reaching
// the target would need restructuring, or the source lacks the path, or the input does not scan.
TEST(TomlEdit, RefusesWhatItCannotReachInPlace) {
  const Case cases[] = {
      {"a table's sections into an inline table",
       "providers = { mine = { type = \"kimi\" } }\n",
       {{{"providers", "larkspan"}, "[providers.larkspan]\ntype = \"kimi\"\n"}},
       ""},
      {"a key inside an array of tables",
       "[[agents]]\nname = \"a\"\n",
       {{{"agents", "name"}, std::nullopt}},
       ""},
      {"a source that does not define the key", "a = 1\n", {{{"b"}, "c = 2\n"}}, ""},
      {"an unterminated string", "a = \"open\n", {{{"b"}, "b = 2\n"}}, ""},
      {"an unclosed array", "a = [1, 2\n", {{{"b"}, "b = 2\n"}}, ""},
      {"two statements on a line", "a = 1 b = 2\n", {{{"b"}, "b = 2\n"}}, ""},
      {"no path", "a = 1\n", {{{}, std::nullopt}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the failure is checked, not its message, since the cases fail for different reasons.
    EXPECT_FALSE(toml_edit(c.text, c.edits).has_value());
  }
}

// The text covers syntax a scanner must step over: quoted and spaced key parts, nested brackets, a
// bracket inside a string, a datetime, a multi-line string, a spaced header and a compact inline
// table.
TEST(TomlScan, FindsEveryStatementWithItsPath) {
  const std::string text =
      "a.\"b c\" = 'x' # c\n"
      "d = [ [1, 2], { e = \"]\" } ]\n"
      "t = 1979-05-27 07:32:00Z\n"
      "[[arr]]\n"
      "k = \"\"\"\nline\n\"\"\"\n"
      "[ x . 'y' ]\n"
      "z = \"\\u00e9\"\n"
      "u = {args=[\"a\",\"b\"],v={w=2}}\n";  // as a TOML writer without blanks puts it
  auto statements = toml_statements(text);
  ASSERT_TRUE(statements.has_value()) << statements.error().message;
  using Kind = TomlStatement::Kind;
  // Paths are full paths with the current header's keys in front: k under [[arr]] becomes arr, k,
  // and z after [ x . 'y' ] becomes x, y, z, with the blanks and quotes gone. The inline table u
  // is one statement, and its members are not listed.
  const std::vector<std::pair<Kind, std::vector<std::string>>> expected = {
      {Kind::pair, {"a", "b c"}},    {Kind::pair, {"d"}},           {Kind::pair, {"t"}},
      {Kind::array_table, {"arr"}},  {Kind::pair, {"arr", "k"}},    {Kind::table, {"x", "y"}},
      {Kind::pair, {"x", "y", "z"}}, {Kind::pair, {"x", "y", "u"}},
  };
  ASSERT_EQ(statements->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*statements)[i].kind, expected[i].first) << i;
    EXPECT_EQ((*statements)[i].path, expected[i].second) << i;
  }
  // in_array marks pairs inside an array-of-tables entry; the plain table that follows clears it.
  EXPECT_TRUE((*statements)[4].in_array);
  EXPECT_FALSE((*statements)[6].in_array);
  // value_begin and value_end are byte offsets into text; the datetime's span keeps its inner
  // blank and stops before the newline.
  const TomlStatement& time = (*statements)[2];
  EXPECT_EQ(text.substr(time.value_begin, time.value_end - time.value_begin),
            "1979-05-27 07:32:00Z");
}

}  // namespace
}  // namespace larkspan::agents
