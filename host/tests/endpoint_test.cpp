/*
 * Checks run_command, which takes a command name and a body and returns an outcome whose body is
 * exact JSON text, and read_command_body, which turns request bytes into that body. A
 * parameterised table walks the refusals in the order they win: ACL, unknown name, bad or missing
 * `op` arguments, unknown op, and finally one op that succeeds. A SystemContext supplies the
 * NativeContext each command runs against, and its hooks let the last test see that the restart op
 * reaches the host.
 */
#include "host/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

using nlohmann::json;
using Kind = agents::CommandBody::Kind;

// One row of the table below: `kind` and `args` form the body handed to run_command, and `ok` with
// `body` is the exact outcome expected back.
struct EndpointCase {
  std::string label;
  std::string command;
  Kind kind;
  json args;
  bool ok;
  std::string body;  // the JSON text sent back
};

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, AnswersWithTheOutcome) {
  const EndpointCase& c = GetParam();
  // SystemContext owns the settings and hooks that the NativeContext refers to, so it must outlive
  // `context`; it cannot be copied.
  const SystemContext system;
  const agents::NativeContext& context = *system;
  const CommandOutcome outcome =
      run_command(context, c.command, agents::CommandBody{.kind = c.kind, .json = c.args});
  EXPECT_EQ(outcome.ok, c.ok);
  EXPECT_EQ(outcome.body, c.body);
}

// Shared by two rows: a payload without `op` and an args array both end in the same missing-key
// message, so the array is not read as an object.
const std::string missing_op =
    R"("invalid args `op` for command `ap_native`: command ap_native missing required key op")";

// The last argument names each generated test by its label, so labels must be unique and usable as
// test names.
INSTANTIATE_TEST_SUITE_P(
    Commands, EndpointTest,
    ::testing::Values(
        EndpointCase{"acl_window_drag", "plugin:window|start_dragging", Kind::json, json::object(),
                     false, R"("Command plugin:window|start_dragging not allowed by ACL")"},
        // The refusal comes first, whatever the body holds.
        EndpointCase{"acl_before_body", "plugin:clipboard|read_text", Kind::bytes, json(), false,
                     R"("Command plugin:clipboard|read_text not allowed by ACL")"},
        EndpointCase{"not_found", "open_codex_install", Kind::json, json::object(), false,
                     R"("Command open_codex_install not found")"},
        EndpointCase{"near_miss_name", "AP_NATIVE", Kind::json, json{{"op", "prepare_runtime"}},
                     false, R"("Command AP_NATIVE not found")"},
        EndpointCase{"missing_op", "ap_native", Kind::json, json{{"payload", json::object()}},
                     false, missing_op},
        EndpointCase{"args_not_object", "ap_native", Kind::json, json::array(), false, missing_op},
        EndpointCase{
            "op_number", "ap_native", Kind::json, json{{"op", 7}}, false,
            R"("invalid args `op` for command `ap_native`: invalid type: integer `7`, expected a string")"},
        EndpointCase{
            "raw_bytes", "ap_native", Kind::bytes, json(), false,
            R"("invalid args `op` for command `ap_native`: command ap_native expected a value for key op but the IPC call used a bytes payload")"},
        EndpointCase{"unknown_op", "ap_native", Kind::json, json{{"op", "no_such_op"}}, false,
                     R"("unsupported native op: no_such_op")"},
        EndpointCase{"ok_null_payload", "ap_native", Kind::json,
                     json{{"op", "prepare_runtime"}, {"payload", nullptr}}, true,
                     R"({"ok":true})"}),
    [](const auto& case_info) { return case_info.param.label; });

TEST(ReadCommandBody, ParsesOrRefuses) {
  struct Case {
    std::string bytes;
    bool raw;
    bool readable;
    Kind kind;
    json value;
  };
  // Empty bytes read as an empty JSON object, not a failure; unparsable text with `raw` false
  // yields no body at all; with `raw` true the bytes are kept as a bytes body, whatever they hold.
  const std::vector<Case> cases = {
      {R"({"op":"detect"})", false, true, Kind::json, json{{"op", "detect"}}},
      {"", false, true, Kind::json, json::object()},
      {"{not json", false, false, Kind::json, json()},
      {"\x01\x02{", true, true, Kind::bytes, json()},
  };
  for (const auto& c : cases) {
    auto body = read_command_body(c.bytes, c.raw);
    ASSERT_EQ(body.has_value(), c.readable) << c.bytes;
    if (!body) continue;
    EXPECT_EQ(body->kind, c.kind) << c.bytes;
    // A bytes body carries no JSON worth comparing, so only JSON bodies have their value checked.
    if (c.kind == Kind::json) {
      EXPECT_EQ(body->json, c.value) << c.bytes;
    }
  }
}

TEST(Endpoint, RestartReachesTheHost) {
  int restarts = 0;
  // The hook only counts its calls, so the test can see that the restart op reached it exactly
  // once.
  const SystemContext system(agents::HostHooks{.restart = [&restarts] { ++restarts; }});
  const agents::NativeContext& context = *system;
  const CommandOutcome outcome = run_command(
      context, "ap_native", agents::CommandBody{.kind = Kind::json, .json = {{"op", "restart"}}});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace larkspan::host
