/*
 * Tests drift detection for agent connections made through a recording platform. After install
 * writes an agent's files, connection_drift compares them with what was written. It reports either
 * a change made outside, which sends the agent elsewhere or swaps our key, or a connection that
 * came back into a file after a disconnect. Further tests run the two follow-up actions,
 * remove_written_back and keep_their_change. They also check that the detect dispatch carries the
 * same drift JSON, and that every entry point refuses agent ids outside the catalog. The fixture's
 * connect and disconnect stop the test on any error and move the platform clock on by ten after
 * each step.
 */
#include "agents/connect/drift.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "agents/catalog/connection.h"
#include "agents/catalog/settings.h"
#include "agents/connect/restore.h"
#include "agents/connect/writers.h"
#include "agents/dispatch.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

// The bare service root. connect adds /v1 for the model address, while restore and drift are given
// the root itself.
constexpr std::string_view root = "http://127.0.0.1:9";
const std::string key = "sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef";
// A second key of ours. The first test uses it to show that a connection holding another of our
// keys is not reported as drift.
const std::string other_key = "sk-ls-fedcba9876543210fedcba9876543210fedcba9876543210";

// Per agent: the user's own file, and that file as another program rewrote it to send the
// agent elsewhere (its host), each the one file that names the service.
struct AgentFiles {
  std::string agent;
  std::string file;  // under the home
  std::string own;
  std::string elsewhere;
  std::string host;
};

// Each elsewhere text points the agent at another host in that agent's own format: a JSON env
// block, a TOML provider table or a dotenv line. host is what drift must report: lowercased, with
// no scheme, port, path or credentials. In the codex text a table for our service remains, but the
// selected provider is the other one, and that still counts as drift.
const std::vector<AgentFiles> agents_files = {
    {"claude-cli", ".claude/settings.json", "{\n  \"theme\": \"dark\"\n}\n",
     R"({"theme": "dark", "env": {"ANTHROPIC_BASE_URL": "https://Relay.Example:8443/v1"}})",
     "relay.example"},
    {"codex-cli", ".codex/config.toml", "# mine\nmodel = \"o4-mini\"\n",
     "model_provider = \"relay\"\nmodel = \"x\"\n[model_providers.relay]\n"
     "base_url = \"https://user:pw@relay.example/api/v1\"\n[model_providers.larkspan]\n"
     "base_url = \"http://127.0.0.1:9/v1\"\n",
     "relay.example"},
    {"gemini-cli", ".gemini/.env", "DEBUG=1\n",
     "DEBUG=1\nGOOGLE_GEMINI_BASE_URL=https://relay.example\nGEMINI_API_KEY=x\n", "relay.example"},
    {"kimi-cli", ".kimi/config.toml", "default_model = \"own\"\n",
     "default_model = \"relay\"\n[models.relay]\nprovider = \"relay\"\nmodel = \"k\"\n"
     "[providers.relay]\ntype = \"kimi\"\nbase_url = \"https://relay.example/v1\"\napi_key = "
     "\"x\"\n",
     "relay.example"},
};

// TempHome supplies put, get and home for files under a temporary home. The RecordingPlatform's
// now field is moved on by the helpers.
class DriftTest : public TempHome {
 protected:
  RecordingPlatform os;

  // Connects with model m and stops the test at once if install returns an error. Otherwise the
  // clock moves on by ten.
  void connect(const std::string& agent, const std::string& with_key = key) {
    auto record = install(os, {.agent_id = agent,
                               .model_api_base_url = std::string(root) + "/v1",
                               .api_key = with_key,
                               .model = "m"});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    os.now += 10;
  }
  void disconnect(const std::string& agent) {
    auto record = restore(os, agent, root);
    ASSERT_TRUE(record.has_value()) << record.error().message;
    os.now += 10;
  }
  // Always asks with the first key, even for a connection that connect made with other_key.
  std::optional<Drift> drift(const std::string& agent) {
    return connection_drift(os, agent, key, root);
  }
};

TEST_F(DriftTest, NoneWhileTheFilesHoldWhatWasWrittenOrWithoutARecord) {
  for (const auto& files : agents_files) {
    SCOPED_TRACE(files.agent);
    put(files.file, files.own);
    // An agent's file exists, but no record of a connection does, so there is nothing to compare.
    EXPECT_FALSE(drift(files.agent));  // never connected here
    connect(files.agent);
    EXPECT_FALSE(drift(files.agent));
  }
  // An agent's own change beside the connection is no drift.
  auto settings = json::parse(get(".claude/settings.json"));
  // Adds a member beside the env block the connection wrote. Drift is then asked through
  // claude-desktop, which the written-back test shows covers the same settings file.
  settings["enabledPlugins"] = {{"lint@tools", true}};
  put(".claude/settings.json", settings.dump(2));
  EXPECT_FALSE(drift("claude-desktop"));
  // Nor is a key of another account of ours, which is the key-mismatch state.
  connect("claude-cli", other_key);
  EXPECT_FALSE(drift("claude-cli"));
}

TEST_F(DriftTest, AFileThatSendsTheAgentElsewhereWasChangedOutside) {
  for (const auto& files : agents_files) {
    SCOPED_TRACE(files.agent);
    put(files.file, files.own);
    connect(files.agent);
    // Overwrites the connected file with the text that sends the agent elsewhere. other_key stays
    // false because the address itself changed, not just the key.
    put(files.file, files.elsewhere);
    auto found = drift(files.agent);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, Drift::Kind::changed_outside);
    EXPECT_EQ(found->service, files.host);
    EXPECT_FALSE(found->other_key);
    // drift_json spells the kind and keys in camelCase. For changed_outside it carries otherKey
    // and service, and no file.
    EXPECT_EQ(drift_json(*found),
              (json{{"kind", "changedOutside"}, {"otherKey", false}, {"service", files.host}}));
  }
  // Gone altogether: changed outside, and the file names no service.
  fs::remove(home(".claude/settings.json"));
  auto gone = drift("claude-cli");
  ASSERT_TRUE(gone);
  // With no file left to read, service is empty rather than absent.
  EXPECT_EQ(gone->service, "");
}

TEST_F(DriftTest, AnotherKeyInOurKeysFieldWasChangedOutside) {
  struct Case {
    std::string agent;
    std::string file;
    std::function<std::string(std::string)> swap;
  };
  // Swaps our key for another in place and leaves the service address untouched, so only the key
  // differs from what was written.
  const auto replace_key = [](std::string text) {
    text.replace(text.find(key), key.size(), "sk-someone-elses-key-0000000000");
    return text;
  };
  const Case cases[] = {
      {"claude-cli", ".claude/settings.json", replace_key},
      {"codex-desktop", ".codex/auth.json", replace_key},
      {"gemini-cli", ".gemini/.env", replace_key},
      {"kimi-cli", ".kimi/config.toml", replace_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    connect(c.agent);
    put(c.file, c.swap(get(c.file)));
    auto found = drift(c.agent);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, Drift::Kind::changed_outside);
    EXPECT_TRUE(found->other_key);  // still the service's address, with another key
    // Empty because the file still names our own service.
    EXPECT_EQ(found->service, "");
    // The detection record carries it.
    Settings settings = with_site_url(default_settings(), std::string(root));
    const HostHooks hooks{};
    const json payload{{"agentId", c.agent}, {"currentApiKey", key}};
    auto detected = native_dispatch(NativeContext{os, settings, hooks}, "detect", &payload);
    ASSERT_TRUE(detected.has_value());
    EXPECT_EQ((*detected)["drift"], drift_json(*found));
  }
}

TEST_F(DriftTest, AConnectionWrittenBackAfterTheDisconnectIsTakenOutAgainKeepingTheWritersChanges) {
  put(".claude/settings.json", "{\n  \"theme\": \"dark\",\n  \"env\": {\"MINE\": \"1\"}\n}\n");
  connect("claude-cli");
  // The copy a running session started with, saved when it exits after the disconnect, with a
  // change of its own.
  auto startup = json::parse(get(".claude/settings.json"));
  disconnect("claude-cli");
  EXPECT_FALSE(drift("claude-cli"));
  // The session's own change, which must survive the removal below.
  startup["model"] = "opus";
  put(".claude/settings.json", startup.dump(2));

  auto found = drift("claude-desktop");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, Drift::Kind::written_back);
  EXPECT_EQ(found->file, home(".claude/settings.json"));
  EXPECT_EQ(drift_json(*found), (json{{"kind", "writtenBack"}, {"file", found->file}}));

  // Takes only our connection out of the written-back file. The user's theme and MINE entry stay,
  // and so does the session's model.
  auto removed = remove_written_back(os, "claude-cli", key, root);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ((*removed)["ok"], true);
  auto now = json::parse(get(".claude/settings.json"));
  EXPECT_EQ(now, (json{{"theme", "dark"}, {"env", {{"MINE", "1"}}}, {"model", "opus"}}));
  EXPECT_FALSE(drift("claude-cli"));
  // Nothing is written back now: the action refuses.
  EXPECT_FALSE(remove_written_back(os, "claude-cli", key, root).has_value());

  // Written back once more (sessions exit one by one): told again, and taken out again.
  put(".claude/settings.json", startup.dump(2));
  ASSERT_TRUE(drift("claude-cli"));
  // Removing again after a second write-back gives the same text as the first removal.
  ASSERT_TRUE(remove_written_back(os, "claude-cli", key, root).has_value());
  EXPECT_EQ(json::parse(get(".claude/settings.json")), now);
}

// A connection the user made to the same root with a key of their own is given back on disconnect
// and is not counted as ours. Only our key in that file turns it into written_back.
TEST_F(DriftTest, AUsersOwnFileThatNamesTheServiceIsNotWrittenBack) {
  // A connection the user made by hand, with a key of their own.
  put(".claude/settings.json",
      R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:9", "ANTHROPIC_AUTH_TOKEN": "sk-ls-own"}})");
  connect("claude-cli");
  disconnect("claude-cli");
  EXPECT_FALSE(drift("claude-cli"));
  // Our key in it again is ours, written back.
  auto settings = json::parse(get(".claude/settings.json"));
  settings["env"]["ANTHROPIC_AUTH_TOKEN"] = key;
  put(".claude/settings.json", settings.dump());
  ASSERT_TRUE(drift("claude-cli"));
  EXPECT_EQ(drift("claude-cli")->kind, Drift::Kind::written_back);
}

// Codex keeps the key in auth.json and the rest in config.toml. When only auth.json comes back,
// drift names that file. Removal then clears our key from it, and config.toml keeps the user's
// text.
TEST_F(DriftTest, OnlyTheKeyWrittenBackIsTold) {
  put(".codex/config.toml", "model = \"o4-mini\"\n");
  connect("codex-cli");
  const std::string auth = get(".codex/auth.json");
  disconnect("codex-cli");
  put(".codex/auth.json", auth);
  auto found = drift("codex-desktop");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, Drift::Kind::written_back);
  EXPECT_EQ(found->file, home(".codex/auth.json"));
  ASSERT_TRUE(remove_written_back(os, "codex-desktop", key, root).has_value());
  // Passes whether removal deleted auth.json or only took our key out of it.
  EXPECT_FALSE(fs::exists(home(".codex/auth.json")) &&
               get(".codex/auth.json").find(key) != std::string::npos);
  EXPECT_EQ(get(".codex/config.toml"), "model = \"o4-mini\"\n");
  EXPECT_FALSE(drift("codex-cli"));
}

TEST_F(DriftTest, KeepingTheirChangeTouchesNoFileAndEndsTheConnection) {
  put(".claude/settings.json", "{\n  \"theme\": \"dark\"\n}\n");
  connect("claude-cli");
  const std::string theirs = R"({"env": {"ANTHROPIC_BASE_URL": "https://relay.example"}})";
  put(".claude/settings.json", theirs);
  ASSERT_TRUE(drift("claude-cli"));
  std::vector<std::string> names_before;
  // Records the folder's file names, so the check after the action can show that no backup or
  // temporary file was added or removed.
  for (const auto& entry : fs::directory_iterator(home_ / ".claude")) {
    names_before.push_back(entry.path().filename().string());
  }

  // Releases the one connection without writing anything, so the file stays exactly as the other
  // program left it.
  auto kept = keep_their_change(os, "claude-desktop");
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ((*kept)["released"], 1);
  EXPECT_EQ(get(".claude/settings.json"), theirs);
  std::vector<std::string> names_after;
  for (const auto& entry : fs::directory_iterator(home_ / ".claude")) {
    names_after.push_back(entry.path().filename().string());
  }
  std::sort(names_before.begin(), names_before.end());
  std::sort(names_after.begin(), names_after.end());
  EXPECT_EQ(names_after, names_before);  // the user's backup stays, nothing is added
  EXPECT_FALSE(drift("claude-cli"));
  // A disconnect now has nothing of ours to give back, and leaves their file.
  auto restored = restore(os, "claude-cli", root);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(get(".claude/settings.json"), theirs);
}

TEST_F(DriftTest, TheActionsRefuseAgentsOutsideTheCatalog) {
  // Covers an id not in the catalog, an empty id and one with a parent step. The actions return
  // errors, and connection_drift returns no value.
  for (const char* agent : {"opencode", "", "../x"}) {
    EXPECT_FALSE(keep_their_change(os, agent).has_value()) << agent;
    EXPECT_FALSE(remove_written_back(os, agent, key, root).has_value()) << agent;
    EXPECT_FALSE(connection_drift(os, agent, key, root)) << agent;
  }
}

}  // namespace
}  // namespace larkspan::agents
