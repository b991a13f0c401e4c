#include "agents/backup.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
  EXPECT_EQ(**written, home("a/c.json.bak.1700000000"));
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

TEST_F(Backup, KeyFilesAndTheirBackupsArePrivate) {
  put(".claude/settings.json", "{}");
  ::chmod(home(".claude/settings.json").c_str(), 0644);
  connect("claude-cli", "k");
  for (const std::string& file :
       {home(".claude/settings.json"), home(".claude/settings.json.bak.1700000000")}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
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

// The process dies between writing the new content and putting it in place.
class DyingBeforeRename : public RecordingPlatform {
 public:
  Result<void> replace_file(const std::string&, const std::string&) override { ::_exit(9); }
};

TEST_F(Backup, AKillBeforeTheRenameLeavesTheOldFileWhole) {
  const std::string original(100000, 'u');
  put(".claude/settings.json", original);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DyingBeforeRename dying;
    (void)install(
        dying, {.agent_id = "claude-cli", .model_api_base_url = "x", .api_key = "k", .model = "m"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(get(".claude/settings.json"), original);
}

TEST_F(Backup, AnUnwritableFolderGivesTheSystemErrorAndKeepsTheOriginal) {
  put(".gemini/settings.json", R"({"theme":"dark"})");
  // Root ignores permission bits, so the write runs in a child that has given up root.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home_ / ".gemini", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home_ / ".gemini/settings.json", fs::perms::owner_read | fs::perms::others_read);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    RecordingPlatform unprivileged;
    auto record = install(
        unprivileged,
        {.agent_id = "gemini-cli", .model_api_base_url = "x", .api_key = "k", .model = "m"});
    std::string message = record ? "unexpected success" : record.error().message;
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(message, std::string(std::strerror(EACCES)) + " (os error 13)");
  EXPECT_EQ(get(".gemini/settings.json"), R"({"theme":"dark"})");
}

TEST_F(Backup, RestoreTakesTheGreatestNameNotTheListingOrder) {
  put(".codex/config.toml.bak.1700000300", "newest");
  put(".codex/config.toml.bak.1700000100", "older");
  put(".codex/config.toml.bak.1700000200", "middle");
  put(".codex/config.toml", "current");
  json record = restore(os, "native");
  EXPECT_EQ(record,
            (json{{"ok", true}, {"restoredFrom", home(".codex/config.toml.bak.1700000300")}}));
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
      EXPECT_EQ(record["restoredFrom"], home(c.file + ".bak.1"));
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
  EXPECT_EQ(restore(os, "kimi-cli")["restoredFrom"], home(".kimi/config.toml.bak.1700000000"));
  EXPECT_EQ(get(".kimi/config.toml"), "user");
}

}  // namespace
}  // namespace larkspan::agents
