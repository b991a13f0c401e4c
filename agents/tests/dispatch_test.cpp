#include "agents/dispatch.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

class Dispatch : public TempHome {
 protected:
  RecordingPlatform os;
  Settings settings = default_settings();
  int restarts = 0;
  HostHooks hooks{.restart = [this] { ++restarts; }};
  NativeContext context{os, settings, hooks};

  Result<json> run(std::string_view op, std::optional<json> payload = std::nullopt) {
    return native_dispatch(context, op, payload);
  }
};

TEST(NativeArgs, Decoding) {
  const std::string prefix = "invalid args `op` for command `ap_native`: ";
  struct Case {
    json args;
    std::string error;  // empty when decoding succeeds
  };
  const Case cases[] = {
      {{{"payload", json::object()}}, prefix + "command ap_native missing required key op"},
      {json::array(), prefix + "command ap_native missing required key op"},
      {{{"op", 7}}, prefix + "invalid type: integer `7`, expected a string"},
      {{{"op", -7}}, prefix + "invalid type: integer `-7`, expected a string"},
      {{{"op", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a string"},
      {{{"op", true}}, prefix + "invalid type: boolean `true`, expected a string"},
      {{{"op", nullptr}}, prefix + "invalid type: null, expected a string"},
      {{{"op", json::array()}}, prefix + "invalid type: sequence, expected a string"},
      {{{"op", json::object()}}, prefix + "invalid type: map, expected a string"},
      {{{"op", "detect"}}, ""},
  };
  for (const auto& c : cases) {
    const CommandBody body{.kind = CommandBody::Kind::json, .json = c.args};
    auto decoded = decode_native_args(body);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << c.args;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.args;
      EXPECT_EQ(decoded.error().message, c.error);
    }
  }

  const CommandBody raw{.kind = CommandBody::Kind::bytes, .json = nullptr};
  auto bytes = decode_native_args(raw);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(
      bytes.error().message,
      prefix +
          "command ap_native expected a value for key op but the IPC call used a bytes payload");
}

TEST(NativeArgs, PayloadAbsentOrNullMeansNone) {
  for (const json& args : {json{{"op", "x"}}, json{{"op", "x"}, {"payload", nullptr}}}) {
    const CommandBody body{.kind = CommandBody::Kind::json, .json = args};
    auto decoded = decode_native_args(body);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->payload, nullptr);
  }
  const CommandBody body{.kind = CommandBody::Kind::json,
                         .json = {{"op", "x"}, {"payload", {1, 2}}}};
  auto decoded = decode_native_args(body);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_NE(decoded->payload, nullptr);
  EXPECT_EQ(*decoded->payload, json({1, 2}));
  // Not a copy: a copy of a deep payload recurses once per level.
  EXPECT_EQ(decoded->payload, &body.json["payload"]);
}

TEST(OperationTable, OnlyTryingAnAgentRunsLongAndItsCancelIsBrief) {
  const std::vector<std::string_view> names = operation_names();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  std::vector<std::string_view> long_ones;
  for (std::string_view name : names) {
    auto entry = long_running(name);
    if (!entry) continue;
    long_ones.push_back(name);
    EXPECT_NE(std::ranges::find(names, entry->cancel), names.end()) << name;
    EXPECT_FALSE(long_running(entry->cancel).has_value()) << name;
  }
  EXPECT_EQ(long_ones, std::vector<std::string_view>{"try_agent"});
  EXPECT_EQ(long_running("try_agent")->cancel, "try_agent_cancel");
  EXPECT_FALSE(long_running("no_such_op").has_value());
}

TEST_F(Dispatch, UnknownOperationsAreRefusedByName) {
  for (const char* op : {"Detect", "detect ", "start", "", "open_codex_install"}) {
    auto outcome = run(op);
    ASSERT_FALSE(outcome.has_value()) << op;
    EXPECT_EQ(outcome.error().message, "unsupported native op: " + std::string(op));
  }
}

TEST_F(Dispatch, EveryOperationOfTheTableAnswers) {
  const std::pair<std::string, json> cases[] = {
      {"detect_codex", nullptr},
      {"restore", {{"ok", false}, {"message", "no backup found"}}},
      {"launch", nullptr},
      {"relaunch", nullptr},
      {"quit", nullptr},
      {"open_path", nullptr},
      {"open_url", nullptr},
      {"open_download", nullptr},
      {"install_client", nullptr},
      {"open_browser_login", nullptr},
      {"prepare_runtime", {{"ok", true}}},
      {"restart", nullptr},
      {"env_conflicts", json::array()},
  };
  for (const auto& [op, expected] : cases) {
    auto outcome = run(op);
    ASSERT_TRUE(outcome.has_value()) << op;
    if (op != "detect_codex") {
      EXPECT_EQ(*outcome, expected) << op;
    }
  }
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(os.opened_urls, (std::vector<std::string>{settings.service_site_url + "/download",
                                                      settings.service_site_url + "/download",
                                                      settings.service_site_url}));
}

TEST_F(Dispatch, SecretsRoundTrip) {
  auto sealed = run("protect_secret", json{{"value", "sk-1"}});
  ASSERT_TRUE(sealed.has_value());
  auto plain = run("unprotect_secret", json{{"value", (*sealed)["protected"]}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (json{{"value", "sk-1"}}));
  auto broken = run("unprotect_secret", json{{"value", "lkp1:AAAA"}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "the protected value cannot be read");
}

TEST_F(Dispatch, RestartWithoutAHostAnswersNull) {
  const HostHooks none{};
  auto outcome = native_dispatch({os, settings, none}, "restart", std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, nullptr);
}

TEST_F(Dispatch, FieldsCountOnlyWhenTheyAreStrings) {
  // A numeric id is a missing id: nothing is written.
  auto numeric = run("install", json{{"agentId", 7}});
  ASSERT_FALSE(numeric.has_value());
  EXPECT_EQ(numeric.error().message, "unsupported agent: ");

  ASSERT_TRUE(run("install", json{{"agentId", "kimi-cli"}, {"model", nullptr}}));
  EXPECT_NE(get(".kimi/config.toml").find("model = \"gpt-6.1-sol\""), std::string::npos);
  ASSERT_TRUE(run("install", json{{"agentId", "kimi-cli"}, {"model", ""}}));
  EXPECT_NE(get(".kimi/config.toml").find("model = \"\"\n"), std::string::npos);
  EXPECT_NE(get(".kimi/config.toml").find(settings.service_site_url + "/v1"), std::string::npos);

  ASSERT_TRUE(run("open_url", json{{"url", 5}}));
  ASSERT_TRUE(run("open_url", json::object()));
  ASSERT_TRUE(run("open_path", json{{"path", false}}));
  EXPECT_TRUE(os.opened_urls.empty());
  EXPECT_TRUE(os.opened_folders.empty());

  // Payloads that are not objects simply have no fields.
  for (const json& payload :
       {json(nullptr), json::object(), json::array({1}), json("x"), json(3)}) {
    auto record = run("detect", payload);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["agentId"], "");
  }
}

TEST_F(Dispatch, DetectionKnowsTheServiceItIsBuiltFor) {
  const std::string key = "sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef";
  const json detect_claude{{"agentId", "claude-cli"}, {"currentApiKey", key}};
  put(".claude/settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://other.test"}})");
  EXPECT_EQ((*run("detect", detect_claude))["configuredForLarkspan"], false);
  // Without modelApiBaseUrl the install uses the service's own URL.
  ASSERT_TRUE(run("install", json{{"agentId", "claude-cli"}, {"apiKey", key}}));
  auto record = run("detect", detect_claude);
  EXPECT_EQ((*record)["configuredForLarkspan"], true);
  EXPECT_EQ((*record)["keyMatchesCurrentContext"], true);
}

TEST_F(Dispatch, ResultsAreCompactWithKeysInByteOrder) {
  auto record = run("restore", json{{"target", "nothing-here"}});
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(to_compact_json(*record), R"({"message":"no backup found","ok":false})");
}

TEST_F(Dispatch, HostilePayloadsStayInsideTheHome) {
  const json payloads[] = {
      {{"agentId", "../../../../tmp/evil"}, {"apiKey", "k"}},
      {{"agentId", "codex-cli"}, {"apiKey", "\"\n[evil]\nx=1"}, {"model", "\\\""}},
      {{"target", "../../.."}},
      {{"agentId", std::string(5000, 'a')}},
  };
  for (const auto& payload : payloads) {
    for (const char* op : {"detect", "install", "restore", "launch", "relaunch"}) {
      (void)run(op, payload);
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  EXPECT_TRUE(os.started.empty());
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path() == bin_) continue;
    EXPECT_EQ(entry.path().string().find(home_.string()), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace larkspan::agents
