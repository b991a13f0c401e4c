/*
 * Tests the remembered start state. remember_start_state merges fields from the page into a sealed
 * file under the data folder. start_state reads the file back and adds a detect record for each
 * remembered agent, and forget_start_state removes the file. Each test runs in a TempHome against
 * a RecordingPlatform.
 */
#include "agents/start_state.h"

#include "agents/catalog/detect.h"
#include "agents/connect/writers.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

constexpr std::string_view service = "https://larkspan.test";
const std::string key = "sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef";
// A second key stands for another account, to show what a key change drops and what it keeps.
const std::string other_key = "sk-ls-fedcba9876543210fedcba9876543210fedcba9876543210";

class StartState : public TempHome {
 protected:
  std::string state_file() const {
    return (data_ / "com.larkspan.desktop" / "start-state").string();
  }
  // ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on after a
  // failure here.
  void remember(const json& fields) { ASSERT_TRUE(remember_start_state(os_, fields)); }
  // Claude Code installed and connected with `with_key`.
  void connect_claude(const std::string& with_key) {
    // bin_ is the whole PATH in a TempHome, so this stub is what install and detect find as Claude
    // Code.
    put_program(bin_ / "claude");
    ASSERT_TRUE(install(os_, InstallRequest{.agent_id = "claude-cli",
                                            .model_api_base_url = std::string(service),
                                            .api_key = with_key,
                                            .model = ""}));
  }

  RecordingPlatform os_;
};

TEST_F(StartState, DetectsTheRememberedAgentsWithTheRememberedKey) {
  connect_claude(key);
  remember({{"apiKey", key}, {"apiKeySeal", "lkp1:seal"}, {"agents", {"claude-cli", "codex-cli"}}});
  const json state = start_state(os_, service);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["apiKeySeal"], "lkp1:seal");
  EXPECT_EQ(state["detections"].size(), 2u);
  // The same record the page's own detect would get.
  EXPECT_EQ(state["detections"]["claude-cli"], detect(os_, "claude-cli", key, service));
  EXPECT_EQ(state["detections"]["claude-cli"]["keyMatchesCurrentContext"], true);

  // Only apiKey is sent, yet claude-cli is still detected, so each remember merges with the stored
  // fields. Only the key match turns false.
  remember({{"apiKey", other_key}});
  EXPECT_EQ(start_state(os_, service)["detections"]["claude-cli"]["keyMatchesCurrentContext"],
            false);
}

TEST_F(StartState, KeptSealedAndNeverInTheClear) {
  remember({{"apiKey", key},
            {"apiKeySeal", "lkp1:seal"},
            {"wallet", {{"balance", {{"balance", 12.5}, {"currency", "USD"}}}, {"at", 1}}}});
  const std::string stored = testing::read_file(state_file());
  // The file starts with the seal prefix and shows neither the key nor the wallet's 12.5, yet
  // start_state reads both back.
  EXPECT_TRUE(stored.starts_with("lkp1:"));
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(stored.find("12.5"), std::string::npos);
  EXPECT_EQ(start_state(os_, service)["wallet"]["balance"]["balance"], 12.5);
}

TEST_F(StartState, AnotherAccountForgetsThePageObjectsButNotTheAgents) {
  remember({{"apiKey", key}, {"apiKeySeal", "a"}, {"agents", {"claude-cli"}}});
  remember({{"wallet", {{"at", 1}}},
            {"fastMode", {{"visible", true}, {"serviceTier", "priority"}}},
            {"screen", {{"html", "<div></div>"}}}});
  for (const char* field : {"wallet", "fastMode", "screen"}) {
    EXPECT_TRUE(start_state(os_, service).contains(field)) << field;
  }
  // The same key with a new seal keeps the page objects; only a different key (286) drops them.
  // The agents list survives even that, so claude-cli is still detected.
  remember({{"apiKey", key}, {"apiKeySeal", "b"}});
  EXPECT_TRUE(start_state(os_, service).contains("fastMode"));
  remember({{"apiKey", other_key}, {"apiKeySeal", "c"}});
  const json state = start_state(os_, service);
  for (const char* field : {"wallet", "fastMode", "screen"}) {
    EXPECT_FALSE(state.contains(field)) << field;
  }
  EXPECT_EQ(state["apiKeySeal"], "c");
  EXPECT_TRUE(state["detections"].contains("claude-cli"));
}

TEST_F(StartState, ForgottenAtSignOut) {
  remember({{"apiKey", key}, {"apiKeySeal", "a"}});
  // After forgetting, start_state gives null rather than an empty object.
  ASSERT_TRUE(forget_start_state(os_));
  EXPECT_TRUE(start_state(os_, service).is_null());
  EXPECT_TRUE(forget_start_state(os_));  // twice is no failure
}

TEST_F(StartState, WhatTheFileOrThePageHoldsIsCheckedFirst) {
  const std::string long_id(65, 'a');
  json many = json::array();
  for (int i = 0; i < 40; ++i) many.push_back("agent-" + std::to_string(i));
  struct Case {
    const char* label;
    json agents;
    std::size_t detected;
  };
  const Case cases[] = {
      {"paths and odd ids are no agents",
       {"../../etc/passwd", "a/b", ".hidden", long_id, 7, nullptr, "claude-cli"},
       1},
      {"at most the cap", many, start_state_max_agents},
      {"not a list", "claude-cli", 0},
  };
  for (const Case& c : cases) {
    remember({{"apiKey", key}, {"apiKeySeal", "a"}, {"agents", c.agents}});
    EXPECT_EQ(start_state(os_, service)["detections"].size(), c.detected) << c.label;
  }
  // An oversized wallet is not kept; a wallet that is no object leaves the last one.
  remember({{"wallet", {{"at", 2}}}});
  // The 20000-character wallet is refused and the string wallet is ignored, so {"at": 2} from the
  // first call is what remains.
  remember({{"wallet", {{"pad", std::string(20000, 'x')}}}});
  remember({{"wallet", "text"}});
  EXPECT_EQ(start_state(os_, service)["wallet"], json({{"at", 2}}));
  // The fields given must be an object; an array is refused outright.
  EXPECT_FALSE(remember_start_state(os_, json::array()));
}

TEST_F(StartState, AFileThatDoesNotUnsealCountsAsNone) {
  remember({{"apiKey", key}, {"apiKeySeal", "a"}});
  const std::string stored = testing::read_file(state_file());
  for (const std::string& broken :
       {std::string("{\"apiKey\":\"x\",\"apiKeySeal\":\"a\"}"), stored.substr(0, stored.size() - 4),
        std::string(start_state_max_bytes + 1, 'x'), std::string()}) {
    testing::write_file(state_file(), broken);
    EXPECT_TRUE(start_state(os_, service).is_null()) << broken.substr(0, 40);
  }
  // Remembering again starts over from what the page says.
  remember({{"apiKey", key}, {"apiKeySeal", "b"}});
  EXPECT_EQ(start_state(os_, service)["apiKeySeal"], "b");
}

}  // namespace
}  // namespace larkspan::agents
