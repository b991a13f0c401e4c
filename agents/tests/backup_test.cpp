#include "agents/backup.h"

#include <algorithm>
#include <filesystem>

#include "agents/tests/test_support.h"
#include "agents/writers.h"

namespace larkspan::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FileAccess;
using testing::RecordingPlatform;
using testing::TempHome;

class Backup : public TempHome {
 protected:
  RecordingPlatform os;  // fixed clock: every write lands in the same second

  std::vector<std::string> backups_of(std::string_view relative) const {
    fs::path file = home(relative);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(file.filename().string() + ".bak.")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  json connect(const std::string& agent, const std::string& key) {
    auto record = install(os, {.agent_id = agent,
                               .model_api_base_url = "http://127.0.0.1:9/v1",
                               .api_key = key,
                               .model = "m"});
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    return record ? *record : json();
  }
};

TEST_F(Backup, WritingANewFileCreatesItsFoldersAndMakesNoBackup) {
  auto written = write_with_backup(os, home("a/b/c.json"), "x", FileAccess::standard);
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->has_value());
  EXPECT_EQ(get("a/b/c.json"), "x");
  EXPECT_TRUE(backups_of("a/b/c.json").empty());
}

TEST_F(Backup, ReplacingAUserFileBacksItUpFirst) {
  put("a/c.json", "user");
  auto written = write_with_backup(os, home("a/c.json"), "ours", FileAccess::standard);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(**written, backup_path("a/c.json", ".bak.1700000000"));
  EXPECT_EQ(get("a/c.json.bak.1700000000"), "user");
  EXPECT_EQ(get("a/c.json"), "ours");
}

TEST_F(Backup, SameSecondBackupsNeverOverwriteEachOther) {
  // The user changes the file between each of our writes, all within one second.
  std::vector<std::string> originals;
  for (int i = 0; i < 12; ++i) {
    originals.push_back("user " + std::to_string(i));
    put("c.json", originals.back());
    ASSERT_TRUE(
        write_with_backup(os, home("c.json"), "ours " + std::to_string(i), FileAccess::standard));
  }
  std::vector<std::string> names = backups_of("c.json");
  ASSERT_EQ(names.size(), originals.size());
  EXPECT_EQ(names[0], "c.json.bak.1700000000");
  EXPECT_EQ(names[1], "c.json.bak.1700000000-1");
  // Byte order is creation order, so restore picks the newest.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(get(names[i]), originals[i]) << i;
}

TEST_F(Backup, RewritingOurOwnOutputMakesNoBackup) {
  put("c.json", "user");
  ASSERT_TRUE(write_with_backup(os, home("c.json"), "ours 1", FileAccess::standard));
  auto second = write_with_backup(os, home("c.json"), "ours 2", FileAccess::standard);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(backups_of("c.json").size(), 1u);
}

// A platform whose rename fails: the write must leave the original and no temporary file.
class FailingRename : public RecordingPlatform {
 public:
  Result<void> replace_file(const std::string&, const std::string&) override {
    return Error{"Input/output error (os error 5)"};
  }
};

TEST_F(Backup, AFailedRenameLeavesTheOriginalIntact) {
  put("d/c.json", "user");
  FailingRename failing;
  auto written = write_with_backup(failing, home("d/c.json"), "ours", FileAccess::standard);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "Input/output error (os error 5)");
  EXPECT_EQ(get("d/c.json"), "user");
  for (const auto& entry : fs::directory_iterator(home_ / "d")) {
    EXPECT_FALSE(entry.path().filename().string().find(".tmp-") != std::string::npos)
        << entry.path();
  }
}

TEST_F(Backup, RestoreTakesTheGreatestNameNotTheListingOrder) {
  put(".codex/config.toml.bak.1700000300", "newest");
  put(".codex/config.toml.bak.1700000100", "older");
  put(".codex/config.toml.bak.1700000200", "middle");
  put(".codex/config.toml", "current");
  json record = restore(os, "native");
  EXPECT_EQ(record, (json{{"ok", true},
                          {"restoredFrom", backup_path(".codex/config.toml", ".bak.1700000300")}}));
  EXPECT_EQ(get(".codex/config.toml"), "newest");
  // A restore copies: the backup stays.
  EXPECT_EQ(get(".codex/config.toml.bak.1700000300"), "newest");
}

TEST_F(Backup, RestoreTargets) {
  struct Case {
    std::string target;
    std::string file;  // "" when nothing can be restored
  };
  const Case cases[] = {
      {"native", ".codex/config.toml"},
      {"codex-cli", ".codex/config.toml"},
      {"codex-desktop", ".codex/config.toml"},
      {"claude-desktop", ".claude/settings.json"},
      {"kimi-code", ".kimi/config.toml"},
      {"opencode", ""},
      {"../.codex", ""},
      {"", ""},
  };
  put(".codex/config.toml.bak.1", "c");
  put(".claude/settings.json.bak.1", "c");
  put(".kimi/config.toml.bak.1", "c");
  put("..codex/config.bak.1", "must not be reached");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    json record = restore(os, c.target);
    if (c.file.empty()) {
      EXPECT_EQ(record, (json{{"message", "no backup found"}, {"ok", false}}));
    } else {
      EXPECT_EQ(record["restoredFrom"], backup_path(c.file, ".bak.1"));
      EXPECT_EQ(get(c.file), "c");
    }
  }
}

TEST_F(Backup, ConnectReconnectDisconnectGivesBackTheUsersFile) {
  const std::string user = "{\n  // my own settings\n  \"theme\": \"dark\"\n}\n";
  put(".claude/settings.json", user);
  json first = connect("claude-cli", "key-1");
  EXPECT_NE(first["backupPath"], nullptr);
  os.now += 5;
  json second = connect("claude-desktop", "key-2");
  EXPECT_EQ(second["backupPath"], nullptr);  // our own output is not worth a backup

  json restored = restore(os, "claude-cli");
  EXPECT_EQ(restored["ok"], true);
  EXPECT_EQ(get(".claude/settings.json"), user);
}

TEST_F(Backup, DisconnectRemovesAFileThatDidNotExistBefore) {
  connect("kimi-code", "key-1");
  connect("kimi-code", "key-2");
  json restored = restore(os, "kimi-code");
  EXPECT_EQ(restored, (json{{"ok", true}, {"removed", true}, {"restoredFrom", nullptr}}));
  EXPECT_FALSE(fs::exists(home(".kimi/config.toml")));
  // Moved aside, not destroyed; and a second disconnect has nothing left to give back.
  EXPECT_EQ(backups_of(".kimi/config.toml").size(), 1u);
  EXPECT_EQ(restore(os, "kimi-code"), (json{{"message", "no backup found"}, {"ok", false}}));
}

TEST_F(Backup, DisconnectingCodexGivesBackBothFiles) {
  put(".codex/config.toml", "model = \"mine\"\n");
  put(".codex/auth.json", R"({"tokens":"mine"})");
  connect("codex-desktop", "key-1");
  connect("codex-cli", "key-2");
  EXPECT_EQ(restore(os, "native")["ok"], true);
  EXPECT_EQ(get(".codex/config.toml"), "model = \"mine\"\n");
  EXPECT_EQ(get(".codex/auth.json"), R"({"tokens":"mine"})");
}

TEST_F(Backup, DisconnectKeepsEditsMadeAfterConnecting) {
  put(".gemini/settings.json", R"({"a":1})");
  connect("gemini-cli", "k");
  const std::string edited = get(".gemini/settings.json") + "\n";
  put(".gemini/settings.json", edited);
  os.now += 1;
  EXPECT_EQ(restore(os, "gemini-cli")["ok"], true);
  EXPECT_EQ(get(".gemini/settings.json"), R"({"a":1})");
  std::vector<std::string> names = backups_of(".gemini/settings.json");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(get(".gemini/" + names.back()), edited);
}

TEST_F(Backup, RestoreSkipsBackupsOfOurOwnOutput) {
  put(".kimi/config.toml", "user");
  connect("kimi-cli", "k1");
  // Our own output copied aside by someone (or by an older version of this program).
  fs::copy_file(home(".kimi/config.toml"), home(".kimi/config.toml.bak.1800000000"));
  EXPECT_EQ(restore(os, "kimi-cli")["restoredFrom"],
            backup_path(".kimi/config.toml", ".bak.1700000000"));
  EXPECT_EQ(get(".kimi/config.toml"), "user");
}

}  // namespace
}  // namespace larkspan::agents
