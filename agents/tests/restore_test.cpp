/*
 * Tests disconnecting agents. Each test puts the user's own files in a temporary home, connects
 * through install, changes the files as a user or an agent would, then calls restore. It checks
 * the files against what the user should get back and the per-file outcomes in the answer. The
 * Restore fixture wraps install and restore so that each call advances the recording platform's
 * clock, and adds edit, connected and outcomes helpers. The last test runs seeded random lives and
 * keeps a model of the user's files as Trees (set_tree, tree_in, rewritten) to compare with what
 * restore leaves.
 */
#include "agents/connect/restore.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/connection.h"
#include "agents/connect/backup.h"
#include "agents/connect/record.h"
#include "agents/connect/writers.h"
#include "agents/formats/diff3.h"
#include "agents/formats/document.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/settings_parse.h"
#include "agents/formats/utf8.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

constexpr std::string_view service_root = "http://127.0.0.1:9";

class Restore : public TempHome {
 protected:
  RecordingPlatform os;

  // Connects through install with the root plus "/v1" as base URL. A failed ASSERT inside this
  // void helper only returns from the helper; the test goes on. The clock then moves 10 forward.
  void connect(const std::string& agent, const std::string& root = std::string(service_root),
               const std::string& key = "sk-ls-ours", const std::string& model = "m") {
    auto record = install(
        os,
        {.agent_id = agent, .model_api_base_url = root + "/v1", .api_key = key, .model = model});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    os.now += 10;
  }

  // Another key and model, as a model switch or a sign-in with another account connects.
  void reconnect(const std::string& agent) {
    connect(agent, std::string(service_root), "sk-ls-other", "other-model");
  }

  // `from` replaced by `to` in a file, as an edit by hand does.
  void edit(const std::string& file, std::string_view from, std::string_view to) {
    // Only the first match is replaced. An empty `from` matches at position 0, so edit(file, "",
    // text) puts text at the start of the file.
    std::string text = get(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << text;
    text.replace(at, from.size(), to);
    put(file, text);
  }

  // Disconnects against the fixed service root; on error it returns null JSON after recording the
  // failure.
  json disconnect(const std::string& agent) {
    auto record = restore(os, agent, service_root);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    os.now += 10;
    return record ? *record : json();
  }

  // True if any existing file of the agent's connection still holds our connection as
  // holds_larkspan_connection reads it; missing files are skipped.
  bool connected(const std::string& agent) {
    for (const auto& path : connection_files(os, agent)) {
      if (fs::exists(path) &&
          holds_larkspan_connection(agent, path, testing::read_file(path), service_root)) {
        return true;
      }
    }
    return false;
  }

  // The outcome of each file in the answer's order; an answer without "files" gives an empty list.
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

// The ways a user's setup was lost before: each row lives through them and must end with the
// user's files plus every change made while connected, our keys back at the user's values.
TEST_F(Restore, TheSetupLivesOnThroughEveryPath) {
  // `life` runs between the first connect and the disconnect; an empty expected content means the
  // file must not exist; `answer` checks the JSON that restore returned.
  struct Case {
    const char* name;
    std::string agent;
    std::vector<std::pair<std::string, std::string>> own;
    std::function<void()> life;  // between the first connect and the disconnect
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;  // none: no file
    std::function<void(const json&)> answer;
  };
  const std::string codex_own = "model = \"gpt-5\"\n\n[mcp_servers.foo]\ncommand = \"npx\"\n";
  const std::string gemini_own =
      "{\n  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\"}},\n"
      "  \"model\": {\"name\": \"gemini-2.5-pro\"}\n}\n";
  const std::string bom = "\xEF\xBB\xBF";
  const std::string bom_own =
      bom +
      "# mine\nmodel = \"gpt-5\"   # chosen\napproval_policy = \"never\"\n\n"
      "[mcp_servers.foo]\ncommand = \"npx\"\n";
  const std::string added_server = "\n[mcp_servers.fetch]\ncommand = \"node\"\n";
  const std::string noted_own =
      "model = \"gpt-5\"\n\n[mcp_servers.foo]\ncommand = \"npx\"\n\n[history]\npersistence = "
      "\"none\"\n";
  const std::string inline_own = "mcp_servers.foo = { command = \"npx\", args = [\"x\"] }\n";
  // Passes only when every file was merged, restored or removed, so no outcome set a copy aside.
  auto merged_without_loss = [](const json& answer) {
    EXPECT_EQ(answer["ok"], true);
    for (const auto& file : answer["files"]) {
      EXPECT_TRUE(file["outcome"] == "merged" || file["outcome"] == "restored" ||
                  file["outcome"] == "removed")
          << file;
    }
  };
  // The answer names the key of ours that file `index` had changed, and where the file with
  // the change (`typed`) is kept.
  auto names_change = [](std::size_t index, std::string key, std::string typed) {
    // The overridden list of that file must be exactly the key, and keptAt must name a file that
    // contains the typed text.
    return [=](const json& answer) {
      EXPECT_EQ(answer["ok"], true);
      const json& file = answer["files"][index];
      EXPECT_EQ(file["overridden"], json::array({key}));
      ASSERT_TRUE(file["keptAt"].is_string()) << file;
      EXPECT_NE(testing::read_file(file["keptAt"].get<std::string>()).find(typed),
                std::string::npos);
    };
  };
  const Case cases[] = {
      {"1: a reconnect carries what changed before it",
       "codex-cli",
       {{".codex/config.toml", codex_own}},
       [&] {
         // The empty `from` puts the line at the very start; the expected file shows the merge
         // placing it after the user's model line.
         edit(".codex/config.toml", "", "profile = \"work\"\n");
         // As a sign-in of the agent's own writes them.
         json auth = json::parse(get(".codex/auth.json"));
         // A sign-in's keys in the auth file, which the user never had: they must survive, while
         // our key leaves that file.
         auth["tokens"] = {{"refresh_token", "rt-1"}};
         auth["last_refresh"] = "2026-01-01";
         put(".codex/auth.json", auth.dump(2));
         reconnect("codex-cli");
       },
       {{".codex/config.toml",
         "model = \"gpt-5\"\nprofile = \"work\"\n\n[mcp_servers.foo]\ncommand = \"npx\"\n"}},
       [&](const json& answer) {
         merged_without_loss(answer);
         EXPECT_EQ(
             json::parse(get(".codex/auth.json"), nullptr, false),
             json::parse(R"({"tokens": {"refresh_token": "rt-1"}, "last_refresh": "2026-01-01"})"));
       }},
      {"2: a hand-removed line of ours, then a reconnect",
       "gemini-cli",
       {{".gemini/settings.json", gemini_own}},
       [&] {
         // Our base-URL line taken out by hand; the user had no .env, so the file must still be
         // gone afterwards.
         edit(".gemini/.env", "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:9\n", "");
         reconnect("gemini-cli");
       },
       {{".gemini/settings.json", gemini_own}, {".gemini/.env", std::nullopt}},
       merged_without_loss},
      {"2: both of our .env lines changed by hand, then a reconnect",
       "gemini-cli",
       {{".gemini/settings.json", gemini_own}},
       [&] {
         // Both of our .env values changed; only ok is checked, and the user had no .env, so it
         // must be removed.
         edit(".gemini/.env", "GEMINI_API_KEY=sk-ls-ours", "GEMINI_API_KEY=typed-by-hand");
         edit(".gemini/.env", "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:9",
              "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:10");
         reconnect("gemini-cli");
       },
       {{".gemini/settings.json", gemini_own}, {".gemini/.env", std::nullopt}},
       [&](const json& answer) { EXPECT_EQ(answer["ok"], true); }},
      {"3: deleted, then reconnected",
       "codex-cli",
       {{".codex/config.toml",
         "approval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n"}},
       [&] {
         // The connected config deleted; the reconnect writes it anew, and restore must still give
         // back the user's original.
         fs::remove(home(".codex/config.toml"));
         reconnect("codex-cli");
       },
       {{".codex/config.toml",
         "approval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n"}},
       merged_without_loss},
      {"4: without the record, the user's own old backups are not ours",
       "claude-cli",
       {{".claude/settings.json", "{\"theme\": \"dark\"}"},
        {".claude/settings.json.bak.old", "{\"theme\": \"stale\"}"},
        {".claude/settings.json.bak.2024-05-01", "{\"theme\": \"older\"}"}},
       [&] { fs::remove(managed_state_path(os)); },
       {{".claude/settings.json", "{\"theme\": \"dark\"}"}},
       [&](const json& answer) {
         // Of the backups present, only the one with the .larkspan suffix is taken; the user's own
         // .bak files are left alone.
         EXPECT_EQ(answer["ok"], true);
         EXPECT_TRUE(answer["restoredFrom"].get<std::string>().ends_with(".larkspan")) << answer;
       }},
      {"4: the record lost, then a reconnect",
       "claude-cli",
       {{".claude/settings.json", "{\"theme\": \"dark\"}"}},
       [&] {
         // The model change happens while the record exists; the record is then deleted before the
         // reconnect.
         json settings = json::parse(get(".claude/settings.json"));
         settings["model"] = "opus";
         put(".claude/settings.json", settings.dump(2));
         fs::remove(managed_state_path(os));
         reconnect("claude-cli");
       },
       {{".claude/settings.json", "{\"theme\": \"dark\"}"}},
       [&](const json& answer) {
         // Nothing tells what changed while the record was gone: it is kept, and named.
         EXPECT_EQ(answer["ok"], true);
         // notMerged: the user's version is back, and the file as it stood is kept in a copy that
         // still holds "opus".
         const json& file = answer["files"][0];
         EXPECT_EQ(file["outcome"], "notMerged");
         ASSERT_TRUE(file["keptAt"].is_string()) << file;
         EXPECT_NE(testing::read_file(file["keptAt"].get<std::string>()).find("opus"),
                   std::string::npos);
       }},
      {"5: a byte-order mark, edited in place after it",
       "codex-cli",
       {{".codex/config.toml", bom_own}},
       [&] {
         // The connected file keeps the byte-order mark and the user's comments, and adds no bare
         // [model_providers] header line.
         const std::string connected = get(".codex/config.toml");
         EXPECT_TRUE(connected.starts_with(bom + "# mine\nmodel = ")) << connected;
         EXPECT_NE(connected.find("# chosen"), std::string::npos) << connected;
         EXPECT_EQ(connected.find("[model_providers]\n"), std::string::npos) << connected;
         put(".codex/config.toml", connected + added_server);
       },
       {{".codex/config.toml", bom_own + added_server}},
       merged_without_loss},
      {"6: a comment written while connected",
       "codex-cli",
       {{".codex/config.toml", noted_own}},
       [&] { edit(".codex/config.toml", "[history]", "# NOTE: history stays local\n[history]"); },
       {{".codex/config.toml",
         "model = \"gpt-5\"\n\n[mcp_servers.foo]\ncommand = \"npx\"\n\n# NOTE: history stays "
         "local\n[history]\npersistence = \"none\"\n"}},
       [&](const json& answer) {
         // keptChanges counts the one comment added by hand.
         merged_without_loss(answer);
         EXPECT_EQ(answer["keptChanges"], 1);
       }},
      {"8: a change to one of our keys is named",
       "codex-cli",
       {{".codex/config.toml", codex_own}},
       [&] { edit(".codex/config.toml", "model = \"m\"", "model = \"o3\""); },
       {{".codex/config.toml", codex_own}},
       names_change(0, "model", "model = \"o3\"")},
      {"8: a change to one of our .env names, before a reconnect, is named by its name",
       "gemini-cli",
       {{".gemini/.env", "GEMINI_API_KEY=AIza-own\n"}},
       [&] {
         // Our key in the .env typed over by hand, then a reconnect: file index 1 names
         // GEMINI_API_KEY as overridden.
         edit(".gemini/.env", "GEMINI_API_KEY=sk-ls-ours", "GEMINI_API_KEY=typed-by-hand");
         reconnect("gemini-cli");
       },
       {{".gemini/.env", "GEMINI_API_KEY=AIza-own\n"}},
       names_change(1, "GEMINI_API_KEY", "typed-by-hand")},
      {"9: a change inside an inline table",
       "codex-cli",
       {{".codex/config.toml", inline_own}},
       [&] { edit(".codex/config.toml", "args = [\"x\"]", "args = [\"y\", \"z\"]"); },
       {{".codex/config.toml", "mcp_servers.foo = { command = \"npx\", args = [\"y\", \"z\"] }\n"}},
       merged_without_loss},
  };
  // Each case starts from an empty home and no state folder, so no record or backup from an
  // earlier case is found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    fs::remove_all(fs::path(managed_state_path(os)).parent_path());
    for (const auto& [file, content] : c.own) put(file, content);
    connect(c.agent);
    c.life();
    const json answer = disconnect(c.agent);
    for (const auto& [file, content] : c.expected) {
      if (content) {
        EXPECT_EQ(get(file), *content) << file;
      } else {
        EXPECT_FALSE(fs::exists(home(file))) << file;
      }
    }
    // After every case, none of the agent's files may still hold the connection.
    EXPECT_FALSE(connected(c.agent));
    c.answer(answer);
  }
}

TEST_F(Restore, WithoutARecordSeveralUnmarkedBackupsAreRefusedByName) {
  // An older version's connection, which left no record, and backups that do not tell which
  // one is the user's.
  put(".claude/settings.json.bak.1600000000", "{\"theme\": \"dark\"}");
  // Two backups with bare timestamp suffixes and no record: neither shows which one is the user's.
  put(".claude/settings.json.bak.1600000100", "{\"theme\": \"light\"}");
  // The connected settings are written directly rather than through install, so no record exists.
  put(".claude/settings.json",
      claude_settings_text("{}", std::string(service_root), "sk-ls-ours").text);
  // Restore refuses and names each candidate backup path in its message, leaving the files as they
  // were.
  auto refused = restore(os, "claude-cli", service_root);
  ASSERT_FALSE(refused.has_value());
  for (const char* name : {".bak.1600000000", ".bak.1600000100"}) {
    EXPECT_NE(refused.error().message.find(backup_path(".claude/settings.json", name)),
              std::string::npos)
        << refused.error().message;
  }
  EXPECT_TRUE(connected("claude-cli"));  // nothing was touched
  // One of them is the user's: named, it is taken.
  fs::remove(home(".claude/settings.json.bak.1600000100"));
  // With a single backup left, restore takes it without a record.
  EXPECT_EQ(disconnect("claude-cli")["ok"], true);
  EXPECT_EQ(get(".claude/settings.json"), "{\"theme\": \"dark\"}");
}

TEST_F(Restore, TheUsersFileComesBackEvenWhenItNamesTheGateway) {
  // The user's files already point at the gateway; restore must still give them back byte for
  // byte.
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
  // Removes every backup that connect made of the config file.
  for (const auto& entry : fs::directory_iterator(home_ / ".codex")) {
    if (entry.path().filename().string().starts_with("config.toml.bak.")) fs::remove(entry.path());
  }
  const json answer = disconnect("codex-cli");
  // A missing backup makes ok false. The config file reports backupMissing and the auth file,
  // which connect created, is removed.
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"backupMissing", "removed"}));
  // The user's version is gone, but the connection is not left behind.
  EXPECT_FALSE(connected("codex-cli")) << get(".codex/config.toml");
  // Our keys are taken out anyway; the user's history table is left with its single key.
  auto left = parse_toml(get(".codex/config.toml"));
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(toml_child(*left, "history")->as_table().size(), 1u);
}

TEST_F(Restore, AnotherCopyOfTheUsersFileStandsInForADeletedBackup) {
  const std::string own = "{\"theme\": \"dark\"}";
  put(".claude/settings.json", own);
  put(".claude/settings.json.bak.1600000000", own);  // an earlier copy, same bytes
  connect("claude-cli");
  // Removes the backup that connect made, found by its .larkspan suffix.
  fs::remove(home(".claude/settings.json.bak.1700000000.larkspan"));
  const json answer = disconnect("claude-cli");
  EXPECT_EQ(answer["ok"], true);
  // The earlier copy with the same bytes is used in its place and named in restoredFrom.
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
         // A record that lists the file as not created by us, with nothing written.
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
    // Without a usable record, restore answers exactly this and does not touch the file the user
    // already gave back by hand.
    EXPECT_EQ(answer, (json{{"message", "no backup found"}, {"ok", false}}));
    EXPECT_EQ(get(".kimi/config.toml"), "default_model = \"mine\"\nnew = 1\n");
  }
}

TEST_F(Restore, FilesOfTheConnectionRecordedElsewhereComeBackToo) {
  // Kimi's folder moved between connect and disconnect.
  put(".kimi/config.toml", "default_model = \"stale\"\n");
  put(".kimi/config.toml.bak.1500000000", "default_model = \"older\"\n");
  // The share-folder variable is set for the connect only, so connect writes in the share folder
  // and leaves the home file alone.
  const std::string share = (root_ / "kimi-share").string();
  testing::write_file(os.join(share, "config.toml"), "default_model = \"shared\"\n");
  testing::set_env("KIMI_SHARE_DIR", share);
  connect("kimi-cli");
  testing::unset_env("KIMI_SHARE_DIR");
  const json answer = disconnect("kimi-cli");
  EXPECT_EQ(answer["ok"], true);
  // Outcomes follow the connection's file order: the home file untouched, the share-folder file
  // restored.
  EXPECT_EQ(outcomes(answer), (std::vector<std::string>{"untouched", "restored"}));
  // The stale home file is not replaced by its older .bak copy.
  EXPECT_EQ(get(".kimi/config.toml"), "default_model = \"stale\"\n");
  EXPECT_EQ(testing::read_file(os.join(share, "config.toml")), "default_model = \"shared\"\n");
}

TEST_F(Restore, AChangedServiceAddressNeverMakesOurFileTheUsers) {
  const std::string own = "{\n  \"model\": \"opus\"\n}\n";
  put(".claude/settings.json", own);
  // The first connect goes to another address, and the agent then edits the connected file.
  connect("claude-cli", "http://old.test");
  // The agent edits the connected file; the next connect goes to another address.
  auto edited = json::parse(get(".claude/settings.json"));
  edited["theme"] = "dark";
  put(".claude/settings.json", edited.dump(2));
  // The second connect sees a file that holds the old address, which must not be taken for the
  // user's original.
  connect("claude-cli", std::string(service_root));
  const json answer = disconnect("claude-cli");
  EXPECT_EQ(answer["ok"], true);
  // The user's model plus the theme the agent added, with the old connection gone.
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
  // kept is the expected keptChanges count.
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
      {"changes counted by values, after a layout both sides rewrote",
       "claude-cli",
       {{".claude/settings.json",
         "{\n    \"theme\": \"dark\",\n    \"permissions\": {\"allow\": [\"Bash(ls)\"]}\n}\n"}},
       [this] {
         // Each round the agent writes the file out anew, in its own layout.
         for (const std::string round : {"one", "two"}) {
           auto settings = json::parse(get(".claude/settings.json"));
           settings["extraKnownMarketplaces"][round] = {
               {"source", {{"source", "github"}, {"repo", "example/" + round}}}};
           settings["enabledPlugins"]["lint@" + round] = true;
           put(".claude/settings.json", settings.dump(2) + "\n");
           // Stops after round two so that the disconnect under test sees it while still
           // connected.
           if (round == "two") break;
           disconnect("claude-cli");
           connect("claude-cli");
         }
       },
       true,
       {"merged"},
       2},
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
    // The file as it stood before disconnect, empty if deleted; a kept copy must equal it.
    const std::string before =
        fs::exists(home(c.own.front().first)) ? get(c.own.front().first) : "";
    const json answer = disconnect(c.agent);
    EXPECT_EQ(answer["ok"], c.ok);
    EXPECT_EQ(outcomes(answer), c.outcomes);
    EXPECT_EQ(answer["keptChanges"], c.kept);
    EXPECT_FALSE(connected(c.agent));
    for (const auto& file : answer["files"]) {
      const std::string outcome = file["outcome"];
      // For outcomes that set the file aside, the user's version is back and keptAt holds the
      // prior text.
      if (outcome == "unparsable" || outcome == "notMerged") {
        // The user's version is back; the file as it was is kept and named.
        EXPECT_EQ(get(c.own.front().first), c.own.front().second);
        ASSERT_TRUE(file["keptAt"].is_string());
        EXPECT_EQ(testing::read_file(file["keptAt"].get<std::string>()), before);
      }
    }
  }
}

// ---- random lives -------------------------------------------------------------------------
//
// Random sequences of what a connection lives through: connects with other keys and models,
// edits by the agent (the file read and written out anew) and by hand (comments, keys of the
// user's and of ours changed in place), deleted files. After each, the disconnect must give
// back every file as the user had it plus every change made while connected outside our keys,
// and say so. The seed is fixed, so that every run of the suite tries the same lives; it is
// printed on failure. LARKSPAN_PROPERTY_SEED sets another (or repeats a failing one) and
// LARKSPAN_PROPERTY_RUNS sets how many lives run.

struct LifeFile {
  std::string file;                              // under the home folder
  std::vector<std::optional<std::string>> owns;  // the user's versions to start from
  // Can include keys the user's file lacks, so edits also add new tables and members.
  std::vector<KeyPath> keys;                     // where edits put the user's values
};

struct LifeAgent {
  std::string agent;
  std::vector<LifeFile> files;
};

const std::string property_bom = "\xEF\xBB\xBF";

// Built once on first call; nullopt in owns makes the file start absent.
const std::vector<LifeAgent>& life_agents() {
  static const std::vector<LifeAgent> agents = {
      {"codex-cli",
       {{".codex/config.toml",
         {std::nullopt,
          "model = \"gpt-5\"\napproval_policy = \"never\"\n\n# tools\n[mcp_servers.docs]\n"
          "command = \"docs\"\nargs = [\"--port\", \"1\"]\n\n[history]\npersistence = \"none\"\n",
          property_bom + "# mine\nmcp_servers.foo = { command = \"npx\", args = [\"x\"] }\n\n"
                         "[model_providers.mine]\nname = \"Mine\"\n"},
         {{"approval_policy"},
          {"mcp_servers", "docs", "command"},
          {"mcp_servers", "foo", "args"},
          {"mcp_servers", "fetch", "command"},
          {"model_providers", "mine", "name"},
          {"history", "persistence"},
          {"projects", "/home/me/work", "trust_level"}}},
        {".codex/auth.json",
         {std::nullopt, "{\"OPENAI_API_KEY\": \"sk-openai-own\"}"},
         {{"tokens", "refresh_token"}, {"last_refresh"}}}}},
      {"claude-cli",
       {{".claude/settings.json",
         {std::nullopt, "{\n  // mine\n  \"theme\": \"dark\",\n  \"env\": {\"FOO\": \"1\"}\n}\n",
          "{\"permissions\": {\"allow\": [\"Bash(ls)\"]}}"},
         {{"theme"}, {"env", "FOO"}, {"env", "BAR"}, {"permissions", "allow"}, {"model"}}}}},
      {"gemini-cli",
       {{".gemini/settings.json",
         {std::nullopt,
          "// mine\n{\n  \"ui\": {\"theme\": \"GitHub\"},\n"
          "  \"model\": {\"name\": \"gemini-own\", \"maxSessionTurns\": 5}\n}\n"},
         {{"ui", "theme"}, {"model", "maxSessionTurns"}, {"mcpServers", "fetch", "command"}}},
        {".gemini/.env",
         {std::nullopt, "# keys\nGEMINI_API_KEY=AIza-own\nOTHER=1\n"},
         {{"OTHER"}, {"DEBUG"}}}}},
      {"kimi-cli",
       {{".kimi/config.toml",
         {std::nullopt,
          "default_model = \"kimi-own\"\n\n[models.kimi-own]\nprovider = \"moonshot\"\n"
          "model = \"kimi-k2\"\nmax_context_size = 1000\n\n[providers.moonshot]\ntype = \"kimi\"\n"
          "base_url = \"https://api.example/v1\"\napi_key = \"sk-own\"\n\n[loop_control]\n"
          "max_steps = 10\n"},
         {{"loop_control", "max_steps"}, {"providers", "moonshot", "api_key"}, {"tools", "x"}}}}},
  };
  return agents;
}

// An object with no members; it also stands for a missing file.
Tree empty_tree() { return Tree{.is_object = true, .value = {}, .members = {}}; }

// Sets or removes the subtree at path. Missing objects along the way are created only when
// setting, so removing an absent path changes nothing.
void set_tree(Tree& root, const KeyPath& path, std::optional<Tree> value) {
  Tree* node = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    auto found = node->members.find(path[i]);
    if (found == node->members.end()) {
      if (!value) return;
      found = node->members.emplace(path[i], empty_tree()).first;
    }
    node = &found->second;
    // A non-object on the path drops the change.
    if (!node->is_object) return;
  }
  if (!value) {
    node->members.erase(path.back());
    return;
  }
  // An object added where the user's file has one already adds its members to theirs.
  auto there = node->members.find(path.back());
  // Objects merge member by member. Example: {"s": {"a": 1}} with {"b": 2} set at ["s"] becomes
  // {"s": {"a": 1, "b": 2}}.
  if (value->is_object && there != node->members.end() && there->second.is_object) {
    KeyPath member = path;
    member.emplace_back();
    for (auto& [key, tree] : value->members) {
      member.back() = key;
      set_tree(root, member, std::move(tree));
    }
    return;
  }
  node->members[path.back()] = std::move(*value);
}

// A file's tree as its format compares it; a missing file reads as an empty document.
Tree tree_in(const std::string& path) {
  const DocumentFormat format = format_of(path);
  if (!fs::exists(path)) return empty_tree();
  auto tree = parse_document(format, testing::read_file(path));
  // An unparsable file becomes a non-object leaf, so it is unequal to any parsed tree.
  if (!tree) return Tree{.is_object = false, .value = "<unparsable>", .members = {}};
  // TOML trees drop empty tables, so one left behind compares like one never written.
  return format == DocumentFormat::toml ? without_empty_objects(std::move(*tree)) : *tree;
}

// The document with `value` at `path` (none: without it), written out anew as an agent does.
std::optional<std::string> rewritten(const std::string& path, const std::string& text,
                                     const KeyPath& key, const std::optional<std::string>& value) {
  switch (format_of(path)) {
    case DocumentFormat::json: {
      // Parse and dump(2) drop comments and redo the layout, as an agent that writes the whole
      // file does.
      auto document = parse_settings_json(text);
      if (!document) return std::nullopt;
      json* node = &*document;
      for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        json& next = (*node)[key[i]];
        // Any non-object on the path is replaced by an object before the descent continues.
        if (!next.is_object()) next = json::object();
        node = &next;
      }
      if (value) {
        (*node)[key.back()] = *value;
      } else {
        node->erase(key.back());
      }
      return document->dump(2);
    }
    case DocumentFormat::toml: {
      // The byte-order mark is stripped before parsing; toml::format then writes the whole
      // document out anew.
      auto document = parse_toml(without_bom(text));
      if (!document) return std::nullopt;
      toml::value* node = &*document;
      for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        toml::value& next = node->as_table()[key[i]];
        if (!next.is_table()) next = toml::table{};
        node = &next;
      }
      if (value) {
        node->as_table()[key.back()] = *value;
      } else {
        node->as_table().erase(key.back());
      }
      return toml::format(*document);
    }
    case DocumentFormat::dotenv: {
      // Only the key's own line is edited: a value replaces or adds NAME=value, none removes the
      // line.
      std::vector<DotenvEdit> edits{
          {key.back(),
           value ? std::optional<std::string>(key.back() + "=" + *value) : std::nullopt}};
      return dotenv_edit(text, edits);
    }
  }
  return std::nullopt;
}

// The variable's text goes through stoull, which throws on text that is not a number.
std::size_t property_setting(const char* name, std::size_t fallback) {
  auto text = testing::get_env(name);
  return text ? std::stoull(*text) : fallback;
}

TEST_F(Restore, EveryLifeEndsWithTheUsersFilesPlusWhatChangedWhileConnected) {
  const std::uint64_t base = property_setting("LARKSPAN_PROPERTY_SEED", 20261217);
  const std::size_t runs = property_setting("LARKSPAN_PROPERTY_RUNS", 40);
  for (std::size_t run = 0; run < runs; ++run) {
    // Each run gets base plus run, so the story's seed with one run replays exactly that life.
    const std::uint64_t seed = base + run;
    std::mt19937_64 random(seed);
    // Uniform over 0..count-1; count must be above zero.
    auto pick = [&](std::size_t count) {
      return static_cast<std::size_t>(
          std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    };
    const LifeAgent& life = life_agents()[pick(life_agents().size())];
    std::string story = "LARKSPAN_PROPERTY_SEED=" + std::to_string(seed) +
                        " LARKSPAN_PROPERTY_RUNS=1 repeats this life: " + life.agent;
    SCOPED_TRACE(story);
    fs::remove_all(home_);
    fs::create_directories(home_);
    fs::remove_all(fs::path(managed_state_path(os)).parent_path());

    std::vector<Tree> users;       // the user's files plus what changed, as the model has it
    std::vector<Tree> at_connect;  // the same at the last connect
    std::vector<bool> deleted(life.files.size(), false);
    // Our key paths per file, as larkspan_keys gives them before the first connect.
    std::vector<std::vector<KeyPath>> ours;
    for (const LifeFile& file : life.files) {
      const auto& own = file.owns[pick(file.owns.size())];
      if (own) put(file.file, *own);
      users.push_back(tree_in(home(file.file)));
      ours.push_back(larkspan_keys(life.agent, home(file.file)));
    }
    std::vector<std::string> keys;
    std::vector<Tree> outputs;  // the files as the last connect wrote them
    // True while some file still holds a value written at one of our keys that the user's
    // version does not have: without one, the user took the connection back by hand, and a
    // connect takes the files as they are for theirs.
    auto holds_ours = [&] {
      // Before any connect, or with every file deleted, the connection counts as still held.
      if (outputs.empty() || std::all_of(deleted.begin(), deleted.end(), std::identity())) {
        return true;
      }
      for (std::size_t i = 0; i < life.files.size(); ++i) {
        if (deleted[i]) continue;
        const Tree now = tree_in(home(life.files[i].file));
        for (const KeyPath& key : ours[i]) {
          const Tree* wrote = tree_at(outputs[i], key);
          const Tree* is = tree_at(now, key);
          const Tree* own = tree_at(users[i], key);
          // Our written value is still in place, and the model of the user's file does not hold
          // that same value.
          if (wrote != nullptr && is != nullptr && *wrote == *is && !(own && *own == *is)) {
            return true;
          }
        }
      }
      return false;
    };
    auto connect_again = [&] {
      if (!holds_ours()) {
        story += " (taken back by hand)";
        for (std::size_t i = 0; i < life.files.size(); ++i) {
          // Taken back by hand: the files as they now are become the user's, and a deleted file
          // counts as empty.
          users[i] = deleted[i] ? empty_tree() : tree_in(home(life.files[i].file));
        }
      }
      keys.push_back("sk-ls-life-" + std::to_string(random() % 100000));
      connect(life.agent, std::string(service_root), keys.back(),
              "model-" + std::to_string(random() % 10));
      // at_connect and outputs snapshot the state this connect starts from; deleted resets because
      // connect writes the files again.
      at_connect = users;
      outputs.clear();
      for (const LifeFile& file : life.files) outputs.push_back(tree_in(home(file.file)));
      std::fill(deleted.begin(), deleted.end(), false);
      // No key used in any connect may appear in the state record.
      const std::string record = testing::read_file(managed_state_path(os));
      for (const auto& key : keys) EXPECT_EQ(record.find(key), std::string::npos) << key;
    };
    connect_again();
    // One to eight steps. what is 0 for a reconnect, 1 for a delete, 2 for a comment, 3 for one of
    // our keys if the file has any, 4 for a removal, and 5 or 6 to set one of the user's keys.
    const std::size_t steps = 1 + pick(8);
    int counter = 0;
    for (std::size_t step = 0; step < steps; ++step) {
      const std::size_t index = pick(life.files.size());
      const LifeFile& file = life.files[index];
      const std::string path = home(file.file);
      const std::size_t what = pick(7);
      if (what == 0) {
        story += "; reconnect";
        connect_again();
        continue;
      }
      // A deleted file takes no further edits until the next reconnect.
      if (deleted[index]) continue;
      if (what == 1) {
        story += "; delete " + file.file;
        fs::remove(path);
        deleted[index] = true;
        // A file deleted while connected comes back as it was at the last connect, so the model
        // goes back to that.
        users[index] = at_connect[index];
        continue;
      }
      const std::string before = fs::exists(path) ? testing::read_file(path) : std::string();
      const Tree before_tree = tree_in(path);
      std::string after = before;
      // The counter makes each note and value unique, so distinct edits never cancel.
      ++counter;
      if (what == 2) {
        // A comment by hand, on a line of its own, after the first line.
        const auto lines = split_lines(before);
        if (lines.size() < 2) continue;
        // at runs from 1 to the last line index; offset is where that line starts, and the check
        // below allows inserting only after a newline.
        const std::size_t at = 1 + pick(lines.size() - 1);
        std::size_t offset = 0;
        for (std::size_t i = 0; i < at; ++i) offset += lines[i].size();
        if (!before.substr(0, offset).ends_with('\n')) continue;
        const std::string mark = format_of(path) == DocumentFormat::json ? "// " : "# ";
        after.insert(offset, mark + "note " + std::to_string(counter) + "\n");
        story += "; comment in " + file.file;
      } else {
        // A value of the user's (or, by hand, one of ours) set or removed.
        const bool ours_by_hand = what == 3 && !ours[index].empty();
        const KeyPath& key = ours_by_hand ? ours[index][pick(ours[index].size())]
                                          : file.keys[pick(file.keys.size())];
        const bool remove = what == 4;
        std::optional<std::string> value;
        if (!remove) value = "v" + std::to_string(counter);
        // Nested keys of ours in TOML are not edited by hand.
        if (ours_by_hand && key.size() > 1 && format_of(path) == DocumentFormat::toml) continue;
        auto written = rewritten(
            path, before.empty() && format_of(path) == DocumentFormat::json ? "{}" : before, key,
            value);
        if (!written) continue;
        after = *written;
        story += std::string("; ") + (remove ? "remove " : "set ") + (ours_by_hand ? "our " : "") +
                 key.back() + " in " + file.file;
      }
      put(file.file, after);
      const Tree after_tree = tree_in(path);
      // Changes that touch our keys, at, above or below them, stay out of the model; every other
      // change applies to the user's tree.
      for (const Change& change : tree_changes(before_tree, after_tree)) {
        const bool of_ours =
            std::any_of(ours[index].begin(), ours[index].end(), [&](const KeyPath& key) {
              return starts_with(change.path, key) || starts_with(key, change.path);
            });
        if (!of_ours) set_tree(users[index], change.path, change.value);
      }
    }
    story += "; disconnect";
    SCOPED_TRACE(story);
    const json answer = disconnect(life.agent);
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    for (const auto& file : answer.value("files", json::array())) {
      const std::string outcome = file.value("outcome", "");
      // Only outcomes that lose nothing are allowed in a random life.
      EXPECT_TRUE(outcome == "merged" || outcome == "restored" || outcome == "removed" ||
                  outcome == "deletedWhileConnected")
          << file;
    }
    for (std::size_t i = 0; i < life.files.size(); ++i) {
      const std::string path = home(life.files[i].file);
      // Empty objects are not compared: the model keeps an object whose members a life set and
      // removed again, while a file that was not there stays away.
      EXPECT_EQ(without_empty_objects(tree_in(path)), without_empty_objects(users[i]))
          << life.files[i].file << ":\n"
          << (fs::exists(path) ? get(life.files[i].file) : "(none)");
    }
    // Stops at the first failing life, so its story is the last one printed.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace larkspan::agents
