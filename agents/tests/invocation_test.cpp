/*
 * Tests how a single trial run of each agent is built and how its answer is read back.
 * npm_launcher_script pulls the one script path out of a Windows launcher written by npm.
 * read_answer turns an agent's stdout, stderr and optional answer file into an AgentAnswer of
 * reply, model, provider and error flag. try_invocation builds the argv, environment and answer
 * file for a run that asks nothing. A forwarding platform that reports Windows checks, on any OS,
 * that an npm launcher is replaced by Node plus its script and that other batch files are refused.
 */
#include "agents/tries/invocation.h"

#include <gtest/gtest.h>

#include "agents/platform/platform.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

constexpr std::string_view prompt = "Say one word.";

// What npm 7 and later write for a package's program on Windows (codex.cmd).
constexpr std::string_view npm_launcher =
    "@ECHO off\r\nGOTO start\r\n:find_dp0\r\nSET dp0=%~dp0\r\nEXIT /b\r\n:start\r\nSETLOCAL\r\n"
    "CALL :find_dp0\r\n\r\nIF EXIST \"%dp0%\\node.exe\" (\r\n  SET \"_prog=%dp0%\\node.exe\"\r\n"
    ") ELSE (\r\n  SET \"_prog=node\"\r\n  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n)\r\n\r\n"
    "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  "
    "\"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\" %*\r\n";

// Only a single distinct script under the launcher's own folder is accepted; npm 6 names the same
// one twice. Paths with a parent step, a variable or a drive are rejected. The result uses forward
// slashes.
TEST(TryInvocation, NpmLaunchersNameTheirScript) {
  const struct {
    std::string label;
    std::string text;
    std::optional<std::string> script;
  } cases[] = {
      {"npm 7 and later", std::string(npm_launcher), "node_modules/@openai/codex/bin/codex.js"},
      {"a script above the launcher's folder",
       "@IF EXIST \"%~dp0\\node.exe\" (\r\n  \"%~dp0\\node.exe\"  \"%~dp0\\..\\x\\cli.js\" %*\r\n",
       std::nullopt},
      {"npm 6, inside its folder",
       "@IF EXIST \"%~dp0\\node.exe\" (\r\n  \"%~dp0\\node.exe\"  "
       "\"%~dp0\\node_modules\\c\\cli.mjs\" "
       "%*\r\n) ELSE (\r\n  node  \"%~dp0\\node_modules\\c\\cli.mjs\" %*\r\n)\r\n",
       "node_modules/c/cli.mjs"},
      {"a batch file of the user's", "@echo off\r\nset X=1\r\ncodex-real.exe %*\r\n", std::nullopt},
      {"two scripts", "\"%dp0%\\a.js\" \"%dp0%\\b.js\"", std::nullopt},
      {"a variable in the path", "\"%dp0%\\%OTHER%\\a.js\"", std::nullopt},
      {"a drive in the path", "\"%dp0%\\C:\\a.js\"", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(npm_launcher_script(c.text), c.script) << c.label;
}

// Codex's reply is its trimmed answer file, so stdout alone gives an empty reply. Model and
// provider come from the first model: and provider: lines of the stderr header, so the later model
// line is ignored. For claude-cli the model is the modelUsage entry with the most output tokens:
// claude-opus with 9 beats claude-haiku with 1.
TEST(TryInvocation, EachAgentAnswersInItsOwnFormat) {
  const struct {
    std::string agent;
    std::string out;
    std::string err;
    AgentAnswer expected;
    // Only codex-cli cases set this. The others run with no answer file.
    std::optional<std::string> answer_file = std::nullopt;
  } cases[] = {
      {"codex-cli",
       "ready\n",
       "OpenAI Codex v1\n--------\nworkdir: /tmp/x\nmodel: gpt-6-astra\nprovider: larkspan\n"
       "--------\nuser\nmodel: not this\n",
       {.reply = "ready", .model = "gpt-6-astra", .provider = "larkspan"},
       "ready\n"},
      // Codex's answer is its final message, which it writes to the file it is given.
      {"codex-cli", "ready", "", {.reply = ""}},
      {"codex-cli", "", "", {.reply = "ready"}, " ready\n"},
      {"claude-cli",
       R"({"type":"result","is_error":false,"result":"ready","modelUsage":)"
       R"({"claude-haiku":{"outputTokens":1},"claude-opus":{"outputTokens":9}}})",
       "",
       {.reply = "ready", .model = "claude-opus"}},
      {"claude-cli",
       R"({"type":"result","is_error":true,"result":"API Error: refused"})",
       "",
       {.reply = "API Error: refused", .error = true}},
      // Anything but Claude Code's result object is no answer.
      {"claude-cli", "plain text\n", "", {.reply = ""}},
      {"claude-cli", std::string(120000, '['), "", {.reply = ""}},
      {"claude-cli", R"({"type":"assistant","result":"ready"})", "", {.reply = ""}},
      {"gemini-cli", "plain text\n", "", {.reply = ""}},
      {"gemini-cli", std::string(120000, '{'), "", {.reply = ""}},
      {"gemini-cli",
       "Loaded cached credentials.\n{\n  \"response\": \"ready\",\n  \"stats\": {\"models\": {"
       "\"gemini-flash-lite\": {\"tokens\": {\"total\": 900}},"
       "\"gemini-2.5-pro\": {\"roles\": {\"main\": {}}, \"tokens\": {\"total\": 16}}}}\n}\n",
       "",
       {.reply = "ready", .model = "gemini-2.5-pro"}},
      {"gemini-cli", R"({"error":{"message":"quota"}})", "", {.error = true}},
      {"kimi-code", "  ready \n", "model: not read", {.reply = "ready"}},
  };
  // Gemini output may start with a log line before its JSON. Its model is the entry with a main
  // role, not the one with the most tokens: gemini-2.5-pro with 16 beats the flash-lite entry with
  // 900. An error object sets error and leaves the reply empty. kimi-code's reply is trimmed
  // stdout, and its stderr is not read. Deeply opened brackets give an empty reply rather than a
  // failure.
  for (const auto& c : cases) {
    const AgentAnswer answer = read_answer(c.agent, c.out, c.err, c.answer_file);
    EXPECT_EQ(answer.reply, c.expected.reply) << c.agent << ": " << c.out;
    EXPECT_EQ(answer.model, c.expected.model) << c.agent << ": " << c.out;
    EXPECT_EQ(answer.provider, c.expected.provider) << c.agent << ": " << c.out;
    EXPECT_EQ(answer.error, c.expected.error) << c.agent << ": " << c.out;
  }
}

class TryInvocations : public TempHome {
 protected:
  // The real system platform, so join follows the host OS's path separator.
  platform::Platform& os = platform::system_platform();
};

TEST_F(TryInvocations, EachAgentRunsOnceWithoutAskingAnything) {
  const std::string p(prompt);
  const struct {
    std::string agent;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;
  } cases[] = {
      {"codex-cli",
       {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--color", "never",
        "--output-last-message", os.join("/tmp/t", "answer.txt"), p},
       {}},
      {"claude-cli", {"--print", "--output-format", "json", "--tools", "", "--", p}, {}},
      {"gemini-cli",
       {"--prompt", p, "--output-format", "json"},
       {{"GEMINI_CLI_TRUST_WORKSPACE", "true"}}},
      {"kimi-code",
       {"--print", "--final-message-only", "--work-dir", "/tmp/t", "--command", p},
       {}},
  };
  for (const auto& c : cases) {
    // try_invocation puts the given program path first, then the agent's arguments. Only codex-cli
    // gets an answer file, joined under the work folder, and only gemini-cli gets an environment
    // entry.
    auto invocation = try_invocation(os, c.agent, "/bin/agent", "/tmp/t", prompt);
    ASSERT_TRUE(invocation) << c.agent;
    std::vector<std::string> expected{"/bin/agent"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(invocation->argv, expected) << c.agent;
    EXPECT_EQ(invocation->environment, c.environment) << c.agent;
    EXPECT_EQ(invocation->answer_file, c.agent == "codex-cli"
                                           ? std::optional(os.join("/tmp/t", "answer.txt"))
                                           : std::nullopt)
        << c.agent;
  }
  // codex-desktop has no trial invocation and yields no value.
  EXPECT_FALSE(try_invocation(os, "codex-desktop", "/bin/agent", "/tmp/t", prompt));
}

// Windows rules on any OS: npm's launcher is replaced by Node and its script.
class AsWindows : public testing::ForwardingPlatform {
 public:
  platform::OsKind kind() const override { return platform::OsKind::windows; }
};

TEST_F(TryInvocations, AnNpmLauncherRunsThroughNodeAndOtherBatchFilesAreRefused) {
  AsWindows windows;
  const fs::path launcher = bin_ / "codex.cmd";
  const fs::path script = bin_ / "node_modules/@openai/codex/bin/codex.js";
  testing::write_file(launcher, npm_launcher);

  // The launcher exists but its script does not, and the error names the script.
  auto missing = try_invocation(windows, "codex-cli", launcher.string(), "/tmp/t", prompt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("script"), std::string::npos) << missing.error().message;

  testing::write_file(script, "");
  // The script now exists, but no Node has been found yet, and the error names Node.js.
  auto no_node = try_invocation(windows, "codex-cli", launcher.string(), "/tmp/t", prompt);
  ASSERT_FALSE(no_node);
  EXPECT_NE(no_node.error().message.find("Node.js"), std::string::npos);

  // A node program in bin_ becomes argv[0]. Next comes the script joined under the launcher's
  // folder, and then codex's own arguments begin with exec.
  const fs::path node_on_path = put_program(bin_ / "node");
  auto through_path = try_invocation(windows, "codex-cli", launcher.string(), "/tmp/t", prompt);
  ASSERT_TRUE(through_path);
  EXPECT_EQ(std::vector<std::string>(through_path->argv.begin(), through_path->argv.begin() + 3),
            (std::vector<std::string>{
                node_on_path.string(),
                windows.join(bin_.string(), "node_modules/@openai/codex/bin/codex.js"), "exec"}));

  // npm's launcher prefers a Node beside itself.
  testing::write_file(bin_ / "node.exe", "MZ");
  // The upper-case launcher name is still taken as an npm launcher, and the node.exe beside it
  // wins over the node found earlier.
  testing::write_file(bin_ / "CODEX.CMD", npm_launcher);
  auto beside =
      try_invocation(windows, "codex-cli", (bin_ / "CODEX.CMD").string(), "/tmp/t", prompt);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->argv.front(), windows.join(bin_.string(), "node.exe"));

  // A batch file that names no script is refused with an exact message that includes its path.
  testing::write_file(bin_ / "claude.bat", "@echo off\r\nclaude-real.exe %*\r\n");
  auto refused =
      try_invocation(windows, "claude-cli", (bin_ / "claude.bat").string(), "/t", prompt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "not an npm launcher, and batch files are not run: " + (bin_ / "claude.bat").string());
}

}  // namespace
}  // namespace larkspan::agents
