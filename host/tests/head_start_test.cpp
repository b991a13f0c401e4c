#include "host/head_start.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace larkspan::host {
namespace {

using nlohmann::json;

TEST(HeadStart, OnlyTheFirstPageGetsWhatWasTrueAtStart) {
  HeadStart start([] { return json{{"detections", json::object()}}; });
  EXPECT_EQ(start.take(), (json{{"detections", json::object()}}));
  // A page loaded later gets nothing rather than a start state grown old.
  EXPECT_TRUE(start.take().is_null());
}

TEST(HeadStart, AFailureIsAnOrdinaryStart) {
  HeadStart start([]() -> json { throw std::runtime_error("no"); });
  EXPECT_TRUE(start.take().is_null());
  EXPECT_TRUE(start.take().is_null());
}

}  // namespace
}  // namespace larkspan::host
