#include "agents/formats/diff3.h"

#include <gtest/gtest.h>

namespace larkspan::agents {
namespace {

// The texts git's merge-file cases are written against.
const std::string orig =
    "Dominus regit me,\n"
    "et nihil mihi deerit.\n"
    "In loco pascuae ibi me collocavit,\n"
    "super aquam refectionis educavit me;\n"
    "animam meam convertit,\n"
    "deduxit me super semitas jusitiae,\n"
    "propter nomen suum.\n";
const std::string tail =
    "Nam et si ambulavero in medio umbrae mortis,\n"
    "non timebo mala, quoniam tu mecum es:\n"
    "virga tua et baculus tuus ipsa me consolata sunt.\n";
const std::string new1 = orig + tail;  // a tail added
const std::string joined_top = "Dominus regit me, et nihil mihi deerit.\n";
const std::string middle =
    "In loco pascuae ibi me collocavit,\n"
    "super aquam refectionis educavit me;\n"
    "animam meam convertit,\n"
    "deduxit me super semitas jusitiae,\n";
const std::string new2 = joined_top + middle + "propter nomen suum.\n";  // two lines joined
const std::string new3 = "DOMINUS regit me,\net nihil mihi deerit.\n" + middle +
                         "propter nomen suum.\n";                      // the first line shouted
const std::string new4 = joined_top + middle + "propter nomen suum.";  // no line end at the end
const std::string merged12 = joined_top + middle + "propter nomen suum.\n" + tail;
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}
const std::string new5 = replaced(new1, " tu ", " TU ");
const std::string new6 = replaced(replaced(new5, "deerit.\n", "deerit;\n"), "me;\n", "me.\n");
const std::string new7 = replaced(replaced(new5, "deerit.\n", "deerit,\n"), "me;\n", "me,\n");

const std::string base_c =
    "int f(int x, int y)\n{\n\tif (x == 0)\n\t{\n\t\treturn y;\n\t}\n\treturn x;\n}\n\n"
    "int g(size_t u)\n{\n\twhile (u < 30)\n\t{\n\t\tu++;\n\t}\n\treturn u;\n}\n";
const std::string ours_c =
    "int g(size_t u)\n{\n\twhile (u < 30)\n\t{\n\t\tu++;\n\t}\n\treturn u;\n}\n\n"
    "int h(int x, int y, int z)\n{\n\tif (z == 0)\n\t{\n\t\treturn x;\n\t}\n\treturn y;\n}\n";
const std::string theirs_c =
    "int f(int x, int y)\n{\n\tif (x == 0)\n\t{\n\t\treturn y;\n\t}\n\treturn x;\n}\n\n"
    "int g(size_t u)\n{\n\twhile (u > 34)\n\t{\n\t\tu--;\n\t}\n\treturn u;\n}\n";
// The only right clean merge of the three.
const std::string merged_c =
    "int g(size_t u)\n{\n\twhile (u > 34)\n\t{\n\t\tu--;\n\t}\n\treturn u;\n}\n\n"
    "int h(int x, int y, int z)\n{\n\tif (z == 0)\n\t{\n\t\treturn x;\n\t}\n\treturn y;\n}\n";

TEST(Diff3, MergesAsGitsMergeFileCasesPinIt) {
  struct Case {
    const char* name;
    std::string ours, base, theirs;
    bool conflict;
    std::string expected;  // with a conflict: ours kept there
  };
  const Case cases[] = {
      {"no changes", orig, orig, orig, false, orig},
      {"changes far apart", new1, orig, new2, false, merged12},
      {"no line end at the end, away from the other change", new4, new2, new3, false,
       "DOMINUS regit me,\net nihil mihi deerit.\n" + middle + "propter nomen suum."},
      {"both changed the first lines", merged12, orig, new3, true, merged12},
      {"a removed tail that the other side changed", orig, new1, new5, true, orig},
      {"changes a line apart on both sides", new6, new5, new7, true, new6},
      {"the last line, without a line end, changed on both sides", "line1\nline2\nline3x",
       "line1\nline2\nline3", "line1\nline2\nline3y", true, "line1\nline2\nline3x"},
      {"CRLF lines changed on both sides", "1\r\n2\r\n4", "1\r\n2\r\n3", "1\r\n2\r\n5", true,
       "1\r\n2\r\n4"},
      {"the same change on both sides", new2, orig, new2, false, new2},
      {"changes on adjacent lines", "a\nB\nc\nd\n", "a\nb\nc\nd\n", "a\nb\nC\nd\n", true,
       "a\nB\nc\nd\n"},
      {"an insertion where the other side changed the next line", "a\nB\nc\n", "a\nb\nc\n",
       "a\nnew\nb\nc\n", true, "a\nB\nc\n"},
      {"changes one line apart", "a\nB\nc\nd\n", "a\nb\nc\nd\n", "a\nb\nc\nD\n", false,
       "a\nB\nc\nD\n"},
      {"everything removed on one side, a line added on the other", "", "a\nb\n", "a\nb\nc\n", true,
       ""},
      {"a file made from nothing on one side", "x\n", "", "", false, "x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merge = merge_texts(c.base, c.ours, c.theirs);
    ASSERT_TRUE(merge.has_value());
    EXPECT_EQ(merge->conflicts > 0, c.conflict);
    EXPECT_EQ(merge->text, c.expected);
  }
}

TEST(Diff3, NeverMergesCleanlyIntoAWrongText) {
  // Myers' diff matches the braces of different functions here, and git pins a conflict for
  // it; a clean merge must be the right one.
  auto merge = merge_texts(base_c, ours_c, theirs_c);
  ASSERT_TRUE(merge.has_value());
  if (merge->conflicts == 0) {
    EXPECT_EQ(merge->text, merged_c);
  }
}

TEST(Diff3, ChunksCoverTheThreeTextsInOrder) {
  const LineIds base = {1, 2, 3, 4, 5};
  const LineIds ours = {1, 9, 3, 4, 5, 6};
  const LineIds theirs = {1, 2, 3, 7};
  auto chunks = diff3(base, ours, theirs);
  ASSERT_TRUE(chunks.has_value());
  std::vector<MergeChunk::Kind> kinds;
  std::size_t base_at = 0, ours_at = 0, theirs_at = 0;
  for (const MergeChunk& chunk : *chunks) {
    EXPECT_EQ(chunk.base_begin, base_at);
    EXPECT_EQ(chunk.ours_begin, ours_at);
    EXPECT_EQ(chunk.theirs_begin, theirs_at);
    base_at = chunk.base_end;
    ours_at = chunk.ours_end;
    theirs_at = chunk.theirs_end;
    kinds.push_back(chunk.kind);
  }
  EXPECT_EQ(base_at, base.size());
  EXPECT_EQ(ours_at, ours.size());
  EXPECT_EQ(theirs_at, theirs.size());
  using Kind = MergeChunk::Kind;
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::stable, Kind::ours, Kind::stable, Kind::conflict}));
}

TEST(Diff3, AHostileDistanceIsRefused) {
  // Every other line differs: the distance is far beyond the bound.
  LineIds base, theirs;
  for (std::uint32_t i = 0; i < 4 * max_diff_distance; ++i) {
    base.push_back(i);
    theirs.push_back(i % 2 == 0 ? i : i + 100000);
  }
  EXPECT_FALSE(diff3(base, base, theirs).has_value());
  // What the texts share at their ends costs nothing, however long.
  LineIds longer = base;
  longer.push_back(7);
  EXPECT_TRUE(diff3(base, base, longer).has_value());
}

}  // namespace
}  // namespace larkspan::agents
