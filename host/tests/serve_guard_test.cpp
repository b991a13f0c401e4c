#include "host/serve_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspan::host {
namespace {

TEST(ServeGuardQuery, QueryParameter) {
  EXPECT_EQ(query_parameter("/index.html?key=abc", "key"), "abc");
  EXPECT_EQ(query_parameter("/?x=1&key=a%62c#key=zzz", "key"), "abc");
  EXPECT_EQ(query_parameter("/?keys=1", "key"), std::nullopt);
  EXPECT_EQ(query_parameter("/#?key=abc", "key"), std::nullopt);
  EXPECT_EQ(query_parameter("/?key=%zz", "key"), std::nullopt);
}

TEST(ServeGuardQuery, EveryValueAsItStands) {
  // Two keys in one address are refused as a bad request: both must be seen.
  EXPECT_EQ(query_values("/?key=a&x&key=b%20", "key"),
            (std::vector<std::string_view>{"a", "b%20"}));
  EXPECT_EQ(query_values("/?key", "key"), (std::vector<std::string_view>{""}));
  EXPECT_TRUE(query_values("/index.html", "key").empty());
}

}  // namespace
}  // namespace larkspan::host
