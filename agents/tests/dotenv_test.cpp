/*
 * Tests the dotenv reader over a table of texts and one edit after a byte-order mark. The mark
 * must not hide the first key, and the edit must keep it in front.
 */
#include "agents/formats/dotenv.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace larkspan::agents {
namespace {

TEST(Dotenv, ReadsValuesLikeTheAgentsDo) {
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
      {"\xEF\xBB\xBFKEY=h\n", "h"},
  };
  // A commented line, a longer key such as KEYS and an empty text all give no value. A repeated
  // key gives its last value. Each failure prints its text.
  for (const auto& c : cases) EXPECT_EQ(dotenv_value(c.text, "KEY"), c.value) << c.text;
}

TEST(Dotenv, EditsAfterAByteOrderMark) {
  EXPECT_EQ(dotenv_edit("\xEF\xBB\xBFKEY=a\nOTHER=1\n", {{"KEY", "KEY=b"}}),
            "\xEF\xBB\xBFKEY=b\nOTHER=1\n");
}
}  // namespace
}  // namespace larkspan::agents
