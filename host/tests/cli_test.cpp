/*
 * Feeds argument lists to run_cli and checks the exit status, the exact standard output and a
 * piece of standard error, then runs the built executable once through a shell. It also checks
 * which start arguments parse_start_options accepts and what mode, port and site URL it returns.
 * Each parameterised case's label becomes its test name.
 */
#include "host/cli.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

struct CliCase {
  std::string label;
  std::vector<std::string> args;
  int status;
  std::string out;       // exact stdout
  std::string err_part;  // contained in stderr
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

// `[[[...]]]` nested `depth` levels: deep enough to exhaust the stack of a recursive copy.
std::string nested_array(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_P(CliTest, PrintsOneLineAndExits) {
  const CliCase& c = GetParam();
  const SystemContext system;
  const agents::NativeContext& context = *system;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_cli(c.args, context, out, err), c.status);
  EXPECT_EQ(out.str(), c.out);
  // An empty err_part is found in any text, so those cases leave standard error unchecked.
  EXPECT_NE(err.str().find(c.err_part), std::string::npos) << err.str();
}

// Refused and unknown commands print a JSON string and exit_failure; usage errors print nothing on
// standard output; 64 levels get past parsing and fail only on the unknown op.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliTest,
    ::testing::Values(
        CliCase{"ipc_acl",
                {"ipc", "plugin:event|listen", "{}"},
                exit_failure,
                "\"Command plugin:event|listen not allowed by ACL\"\n",
                ""},
        CliCase{"ipc_not_found",
                {"ipc", "open_codex_install"},
                exit_failure,
                "\"Command open_codex_install not found\"\n",
                ""},
        CliCase{"ipc_ok",
                {"ipc", "ap_native", R"({"op":"prepare_runtime"})"},
                exit_success,
                "{\"ok\":true}\n",
                ""},
        CliCase{"native_ok", {"native", "prepare_runtime"}, exit_success, "{\"ok\":true}\n", ""},
        CliCase{"native_unknown",
                {"native", "no_such_op", "null"},
                exit_failure,
                "\"unsupported native op: no_such_op\"\n",
                ""},
        CliCase{"bad_json", {"ipc", "ap_native", "{op:"}, exit_usage, "", "is not JSON"},
        CliCase{"deep_ipc_args",
                {"ipc", "ap_native", R"({"op":"detect","payload":)" + nested_array(100000) + "}"},
                exit_usage,
                "",
                "the JSON argument is nested deeper than 64 levels"},
        CliCase{"deep_native_payload",
                {"native", "detect", nested_array(100000)},
                exit_usage,
                "",
                "the JSON argument is nested deeper than 64 levels"},
        CliCase{"depth_64_is_fine",
                {"native", "no_such_op", nested_array(64)},
                exit_failure,
                "\"unsupported native op: no_such_op\"\n",
                ""},
        CliCase{"too_few", {"ipc"}, exit_usage, "", "usage:"},
        CliCase{"native_lists_operations",
                {"native"},
                exit_usage,
                "",
                "operations (OP): detect env_conflicts detect_codex install "},
        CliCase{"too_many", {"native", "a", "{}", "x"}, exit_usage, "", "usage:"},
        CliCase{"unknown_mode", {"nativ", "detect"}, exit_usage, "", "unknown mode"}),
    [](const auto& case_info) { return case_info.param.label; });

// The acceptance line, run through the real executable and a shell.
TEST(CliBinary, PluginListenIsRefusedByAcl) {
  // Single quotes keep the shell from taking `|` as a pipe; standard error is discarded so only
  // the printed line is compared.
  const std::string command =
      std::string(LARKSPAN_DESKTOP_BINARY) + " ipc 'plugin:event|listen' '{}' 2>/dev/null";
  struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  FILE* raw = popen(command.c_str(), "r");
  ASSERT_NE(raw, nullptr);
  std::string out;
  std::array<char, 256> buffer{};
  // Reads every line until end of stream, appending each to `out`.
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), raw) != nullptr)
    out += buffer.data();
  // pclose returns the shell's wait status, which is why it is unpacked with WIFEXITED and
  // WEXITSTATUS.
  const int status = pclose(raw);
  EXPECT_EQ(out, "\"Command plugin:event|listen not allowed by ACL\"\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exit_failure);
}

// mode, port and site_url are compared only for valid cases; invalid ones fill them just to
// complete the case.
struct StartCase {
  std::string label;
  std::vector<std::string> args;
  bool valid;
  StartOptions::Mode mode;
  int port;
  std::string site_url;  // "" when not given
};

class StartOptionsTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartOptionsTest, Parses) {
  const StartCase& c = GetParam();
  auto options = parse_start_options(c.args);
  ASSERT_EQ(options.has_value(), c.valid);
  if (!options) return;
  EXPECT_EQ(options->mode, c.mode);
  EXPECT_EQ(options->port, c.port);
  // value_or("") lets a missing site URL compare equal to the "" the case uses for one not given.
  EXPECT_EQ(options->site_url.value_or(""), c.site_url);
}

using Mode = StartOptions::Mode;
// --port is accepted only with serve and only as a number no larger than 65535; --site-url needs a
// web address and a value; the smoke options need --smoke-test, and --smoke-steps is refused with
// serve.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartOptionsTest,
    ::testing::Values(
        StartCase{"none", {}, true, Mode::automatic, 0, ""},
        StartCase{"site",
                  {"--site-url", "http://127.0.0.1:9"},
                  true,
                  Mode::automatic,
                  0,
                  "http://127.0.0.1:9"},
        StartCase{"serve", {"serve"}, true, Mode::serve, 0, ""},
        StartCase{"serve_all",
                  {"serve", "--port", "8123", "--site-url", "https://x.test"},
                  true,
                  Mode::serve,
                  8123,
                  "https://x.test"},
        StartCase{"port_without_serve", {"--port", "8123"}, false, Mode::automatic, 0, ""},
        StartCase{"port_not_number", {"serve", "--port", "80a"}, false, Mode::serve, 0, ""},
        StartCase{"port_too_big", {"serve", "--port", "70000"}, false, Mode::serve, 0, ""},
        StartCase{"site_not_web", {"--site-url", "file:///etc"}, false, Mode::automatic, 0, ""},
        StartCase{"site_missing", {"serve", "--site-url"}, false, Mode::serve, 0, ""},
        StartCase{"unknown", {"serve", "--verbose"}, false, Mode::serve, 0, ""},
        StartCase{"smoke_probes",
                  {"--smoke-test", "--smoke-idle-ms", "10000", "--smoke-sign-in", "123456",
                   "--smoke-no-watch", "--smoke-steps"},
                  true,
                  Mode::automatic,
                  0,
                  ""},
        StartCase{
            "idle_without_smoke", {"--smoke-idle-ms", "10000"}, false, Mode::automatic, 0, ""},
        StartCase{"sign_in_without_smoke", {"--smoke-sign-in", "1"}, false, Mode::automatic, 0, ""},
        StartCase{"no_watch_without_smoke", {"--smoke-no-watch"}, false, Mode::automatic, 0, ""},
        StartCase{"serve_steps", {"serve", "--smoke-steps"}, false, Mode::serve, 0, ""}),
    [](const auto& case_info) { return case_info.param.label; });

}  // namespace
}  // namespace larkspan::host
