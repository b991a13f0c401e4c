/*
 * Checks is_valid_utf8 on well-formed sequences of one to four bytes and on malformed byte strings
 * that must be rejected.
 */
#include "agents/formats/utf8.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace larkspan::agents {
namespace {

// Each pair is a byte string and whether it must be accepted; a failure prints the string.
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
