#include "agents/connect/restore.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "agents/catalog/agents/codex.h"
#include "agents/catalog/connection.h"
#include "agents/connect/backup.h"
#include "agents/connect/record.h"
#include "agents/connect/writers.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

constexpr std::string_view service_root = "http://127.0.0.1:9";

class Restore : public TempHome {
 protected:
  RecordingPlatform os;

  void connect(const std::string& agent, const std::string& root = std::string(service_root),
               const std::string& key = "sk-ls-ours") {
    auto record = install(
        os, {.agent_id = agent, .model_api_base_url = root + "/v1", .api_key = key, .model = "m"});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    os.now += 10;
  }

  json disconnect(const std::string& agent) {
    auto record = restore(os, agent, service_root);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    os.now += 10;
    return record ? *record : json();
  }

  bool connected(const std::string& agent) {
    for (const auto& path : connection_files(os, agent)) {
      if (fs::exists(path) &&
          holds_larkspan_connection(agent, path, testing::read_file(path), service_root)) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> outcomes(const json& answer) {
    std::vector<std::string> found;
    for (const auto& file : answer.value("files", json::array())) found.push_back(file["outcome"]);
    return found;
  }
};

// The user's own files, which name the gateway already: a hand-made connection.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> hand_made = {
    {"codex-cli",
     {{".codex/config.toml",
       "model_provider = \"larkspan\"\nmodel = \"own\"\n\n[model_providers.larkspan]\n"
       "name = \"Mine\"\nbase_url = \"http://127.0.0.1:9/v1\"\nenv_key = \"MY_KEY\"\n"},
      {".codex/auth.json", R"({"OPENAI_API_KEY": "sk-openai-own"})"}}},
    {"claude-cli",
     {{".claude/settings.json",
       R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:9", "ANTHROPIC_AUTH_TOKEN": "sk-ls-own"}})"}}},
    {"gemini-cli",
     {{".gemini/settings.json", R"({"ui": {"theme": "GitHub"}})"},
      {".gemini/.env", "GEMINI_API_KEY=sk-ls-own\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:9\n"}}},
    {"kimi-cli",
     {{".kimi/config.toml",
       "default_model = \"larkspan\"\n[providers.larkspan]\ntype = \"kimi\"\n"
       "base_url = \"http://127.0.0.1:9/v1\"\napi_key = \"sk-ls-own\"\n"
       "[models.larkspan]\nprovider = \"larkspan\"\nmodel = \"k\"\nmax_context_size = 1\n"}}},
};

TEST_F(Restore, TheUsersFileComesBackEvenWhenItNamesTheGateway) {
  for (const auto& [agent, files] : hand_made) {
    SCOPED_TRACE(agent);
    fs::remove_all(home_);
    fs::create_directories(home_);
    for (const auto& [file, content] : files) put(file, content);
    connect(agent);
    const json answer = disconnect(agent);
    EXPECT_EQ(answer["ok"], true);
    for (const auto& [file, content] : files) EXPECT_EQ(get(file), content) << file;
  }
}

TEST_F(Restore, ADeletedBackupIsNoSuccess) {
  put(".codex/config.toml", "model = \"own\"\n[history]\npersistence = \"none\"\n");
  connect("codex-cli");
  for (const auto& entry : fs::directory_iterator(home_ / ".codex")) {
    if (entry.path().filename().string().starts_with("config.toml.bak.")) fs::remove(entry.path());
  }
  const json answer = disconnect("codex-cli");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"backupMissing", "removed"}));
  // The user's version is gone, but the connection is not left behind.
  EXPECT_FALSE(connected("codex-cli")) << get(".codex/config.toml");
  auto left = parse_toml(get(".codex/config.toml"));
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(toml_child(*left, "history")->as_table().size(), 1u);
}

TEST_F(Restore, AnotherCopyOfTheUsersFileStandsInForADeletedBackup) {
  const std::string own = "{\"theme\": \"dark\"}";
  put(".claude/settings.json", own);
  put(".claude/settings.json.bak.1600000000", own);  // an earlier copy, same bytes
  connect("claude-cli");
  fs::remove(home(".claude/settings.json.bak.1700000000"));
  const json answer = disconnect("claude-cli");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["restoredFrom"], backup_path(".claude/settings.json", ".bak.1600000000"));
  EXPECT_EQ(get(".claude/settings.json"), own);
}

TEST_F(Restore, WithoutARecordOnlyAConnectedFileIsReplaced) {
  struct Case {
    const char* name;
    std::function<void()> lose_record;  // after connect and a hand-made disconnect
  };
  const Case cases[] = {
      {"the record folder is gone",
       [this] { fs::remove_all(fs::path(managed_state_path(os)).parent_path()); }},
      {"an older version's record, which did not know the user's file",
       [this] {
         const json record = {
             {"files",
              {{home(".kimi/config.toml"), {{"createdByUs", false}, {"written", json::array()}}}}}};
         testing::write_file(managed_state_path(os), record.dump());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    put(".kimi/config.toml", "default_model = \"mine\"\n");
    connect("kimi-cli");
    // The user gave the file back by hand and changed it since.
    put(".kimi/config.toml", "default_model = \"mine\"\nnew = 1\n");
    c.lose_record();
    const json answer = disconnect("kimi-cli");
    EXPECT_EQ(answer, (json{{"message", "no backup found"}, {"ok", false}}));
    EXPECT_EQ(get(".kimi/config.toml"), "default_model = \"mine\"\nnew = 1\n");
  }
}

TEST_F(Restore, FilesOfTheConnectionRecordedElsewhereComeBackToo) {
  // Kimi's folder moved between connect and disconnect.
  put(".kimi/config.toml", "default_model = \"stale\"\n");
  put(".kimi/config.toml.bak.1500000000", "default_model = \"older\"\n");
  const std::string share = (root_ / "kimi-share").string();
  testing::write_file(os.join(share, "config.toml"), "default_model = \"shared\"\n");
  testing::set_env("KIMI_SHARE_DIR", share);
  connect("kimi-cli");
  testing::unset_env("KIMI_SHARE_DIR");
  const json answer = disconnect("kimi-cli");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"untouched", "restored"}));
  EXPECT_EQ(get(".kimi/config.toml"), "default_model = \"stale\"\n");
  EXPECT_EQ(testing::read_file(os.join(share, "config.toml")), "default_model = \"shared\"\n");
}

TEST_F(Restore, AChangedServiceAddressNeverMakesOurFileTheUsers) {
  const std::string own = "{\n  \"model\": \"opus\"\n}\n";
  put(".claude/settings.json", own);
  connect("claude-cli", "http://old.test");
  // The agent edits the connected file; the next connect goes to another address.
  auto edited = json::parse(get(".claude/settings.json"));
  edited["theme"] = "dark";
  put(".claude/settings.json", edited.dump(2));
  connect("claude-cli", std::string(service_root));
  const json answer = disconnect("claude-cli");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(get(".claude/settings.json"), "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\"\n}\n");
}

TEST_F(Restore, APairsOriginalsRefreshTogether) {
  put(".codex/config.toml", "model = \"own\"\n");
  put(".codex/auth.json", R"({"tokens": {"refresh_token": "rt-1"}})");
  connect("codex-cli");
  // The user disconnects config.toml by hand, then signs in again: a new refresh token.
  put(".codex/config.toml", "model = \"own-2\"\n");
  put(".codex/auth.json", R"({"tokens": {"refresh_token": "rt-2"}})");
  connect("codex-cli");
  const json answer = disconnect("codex-cli");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(get(".codex/config.toml"), "model = \"own-2\"\n");
  EXPECT_EQ(get(".codex/auth.json"), R"({"tokens": {"refresh_token": "rt-2"}})");
}

TEST_F(Restore, EveryFileSaysWhatBecameOfIt) {
  struct Case {
    const char* name;
    std::string agent;
    std::vector<std::pair<std::string, std::string>> own;
    std::function<void()> while_connected;
    bool ok;
    std::vector<std::string> outcomes;
    std::size_t kept;
  };
  const Case cases[] = {
      {"nothing changed",
       "gemini-cli",
       {{".gemini/settings.json", "{}"}},
       [] {},
       true,
       {"restored", "removed"},
       0},
      {"changes kept",
       "gemini-cli",
       {{".gemini/settings.json", "{}"}},
       [this] {
         auto settings = json::parse(get(".gemini/settings.json"));
         settings["mcpServers"] = {{"fetch", {{"command", "node"}}}};
         settings["ui"] = {{"theme", "Dracula"}};
         put(".gemini/settings.json", settings.dump(2));
         put(".gemini/.env", get(".gemini/.env") + "DEBUG=1\n");
       },
       true,
       {"merged", "merged"},
       3},
      {"deleted while connected",
       "claude-cli",
       {{".claude/settings.json", R"({"a": 1})"}},
       [this] { fs::remove(home(".claude/settings.json")); },
       true,
       {"deletedWhileConnected"},
       0},
      {"no longer parses",
       "claude-cli",
       {{".claude/settings.json", R"({"a": 1})"}},
       [this] { put(".claude/settings.json", "{\"a\": "); },
       true,
       {"unparsable"},
       0},
      {"cannot be merged",
       "claude-cli",
       {{".claude/settings.json", R"({"env": {"ANTHROPIC_API_KEY": "own"}})"}},
       [this] { put(".claude/settings.json", R"({"env": "gone"})"); },
       true,
       {"notMerged"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    for (const auto& [file, content] : c.own) put(file, content);
    connect(c.agent);
    c.while_connected();
    const std::string before =
        fs::exists(home(c.own.front().first)) ? get(c.own.front().first) : "";
    const json answer = disconnect(c.agent);
    EXPECT_EQ(answer["ok"], c.ok);
    EXPECT_EQ(outcomes(answer), c.outcomes);
    EXPECT_EQ(answer["keptChanges"], c.kept);
    EXPECT_FALSE(connected(c.agent));
    for (const auto& file : answer["files"]) {
      const std::string outcome = file["outcome"];
      if (outcome == "unparsable" || outcome == "notMerged") {
        // The user's version is back; the file as it was is kept and named.
        EXPECT_EQ(get(c.own.front().first), c.own.front().second);
        ASSERT_TRUE(file["keptAt"].is_string());
        EXPECT_EQ(testing::read_file(file["keptAt"].get<std::string>()), before);
      }
    }
  }
}

}  // namespace
}  // namespace larkspan::agents
