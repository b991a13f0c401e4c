/*
 * Tests shown_text and the streaming ShownText. Both drop terminal escape sequences and control
 * characters and then replace each given key with "[hidden]". A key is therefore still found when
 * it is split by colours, titles or charset switches, or written in another case. The streaming
 * test checks that any piece size fed through feed and then finish gives what one call gives.
 */
#include "agents/tries/shown_text.h"

#include <gtest/gtest.h>

namespace larkspan::agents {
namespace {

// Its first twelve characters are "sk-larkspan-", so split_key puts the inserted bytes just after
// the prefix.
const std::string key = "sk-larkspan-0123456789abcdef";

// The key with `inserted` after its twelfth character.
std::string split_key(std::string_view inserted) {
  return key.substr(0, 12) + std::string(inserted) + key.substr(12);
}

TEST(ShownText, EscapesGoBeforeKeysAreHiddenInAnyCase) {
  const struct {
    std::string label;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "key " + key + "!", "key [hidden]!"},
      {"capitals", "KEY SK-LARKSPAN-0123456789ABCDEF", "KEY [hidden]"},
      {"mixed case", "Sk-LarkSpan-0123456789AbCdEf.", "[hidden]."},
      {"a colour inside", split_key("\x1b[1;31m"), "[hidden]"},
      {"a window title (OSC, BEL)", split_key("\x1b]0;t\x07"), "[hidden]"},
      {"a window title (OSC, ST)", split_key("\x1b]2;title\x1b\\"), "[hidden]"},
      {"a device control string", split_key("\x1bP1$r0m\x1b\\"), "[hidden]"},
      {"a charset switch (tput sgr0)", split_key("\x1b(B"), "[hidden]"},
      {"a 96-charset switch", split_key("\x1b-A"), "[hidden]"},
      {"a lone ESC and the byte after it",
       split_key("\x1b"
                 "7"),
       "[hidden]"},
      {"ESC ESC", split_key("\x1b\x1b[0m"), "[hidden]"},
      {"control characters", split_key(std::string_view("\r\0\b\x7f", 4)), "[hidden]"},
      {"a title cut short by a new sequence", split_key("\x1b]0;t\x1b[0m"), "[hidden]"},
      {"capitals and escapes", "SK-LARK\x1b[0mSPAN-0123456789\x1b(BABCDEF", "[hidden]"},
      {"twice", key + "\n" + key, "[hidden]\n[hidden]"},
      // What is not an escape stays: line ends, tabs, text after a sequence, UTF-8.
      {"text around sequences", "a\x1b[31mb\x1b[0m\tc\n\xc3\xa9", "ab\tc\n\xc3\xa9"},
      {"a control sequence ended by a line end", "a\x1b[12\nb", "a\nb"},
      {"an unended title hides the rest", "a\x1b]0;" + key, "a"},
      {"a key that is not all there", key.substr(0, 20), key.substr(0, 20)},
  };
  for (const auto& c : cases) {
    // Each case passes this one key, so the expected strings show matching across case and across
    // removed escapes.
    EXPECT_EQ(shown_text(c.text, {key}), c.shown) << c.label;
  }
}

TEST(ShownText, ShortTextsAreNoKeysAndTheLongestKeyGoesFirst) {
  // The seven-character entry stays visible even where it stands alone, while the eight-character
  // one is hidden.
  EXPECT_EQ(shown_text("abc1234 in abc12345", {"abc1234", "abc12345"}), "abc1234 in [hidden]");
  // If the shorter key were replaced first, "-more" would be left behind after "[hidden]".
  EXPECT_EQ(shown_text(key + "-more", {key, key + "-more"}), "[hidden]");
  EXPECT_EQ(shown_text("nothing " + key, {}), "nothing " + key);
}

// However the stream arrives, in pieces down to single bytes, what is shown is the same.
TEST(ShownText, PiecesOfAStreamShowWhatTheWholeShows) {
  // Combines a key split by a BEL-ended title, a capitalised key split by a charset switch, and a
  // trailing nine-character key prefix. feed cannot pass on a possible key start until it knows it
  // is none, so finish must release that prefix.
  const std::string stream = "start " + split_key("\x1b]0;title\x07") + " middle " +
                             "SK-LARKSPAN-01234\x1b(B"
                             "56789ABCDEF" +
                             " end " + key.substr(0, 9);
  const std::string whole = shown_text(stream, {key});
  EXPECT_EQ(whole, "start [hidden] middle [hidden] end " + key.substr(0, 9));
  for (std::size_t piece : {1u, 2u, 3u, 7u, 13u, 64u}) {
    // A new ShownText for each piece size, so nothing held back carries from one run to the next.
    ShownText shown({key});
    std::string out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      shown.feed(std::string_view(stream).substr(at, piece), out);
    }
    shown.finish(out);
    EXPECT_EQ(out, whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace larkspan::agents
