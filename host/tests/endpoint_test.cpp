#include "host/endpoint.h"

#include <gtest/gtest.h>

namespace larkspan::host {
namespace {
TEST(Endpoint, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace larkspan::host
