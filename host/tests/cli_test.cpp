#include "host/endpoint.h"

#include <gtest/gtest.h>

namespace larkspan::host {
namespace {
TEST(Cli, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace larkspan::host
