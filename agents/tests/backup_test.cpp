/*
 * Tests that writing an agent's configuration backs up the user's version first, and that
 * restoring gives it back. A fixture on a temporary home runs install and restore through a
 * RecordingPlatform with a fixed clock, so backup names can be predicted. Small platform
 * subclasses inject a failing rename, a full disk or a failed restore. Most tests connect, maybe
 * edit, move the clock, reconnect and disconnect, then check file contents, the backups beside
 * each file, modes and the JSON record that restore returns. The last test checks that a held
 * record lock blocks a second lock until it is released.
 */
#include "agents/connect/backup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/agents/kimi.h"
#include "agents/catalog/connection.h"
#include "agents/connect/files.h"
#include "agents/connect/record.h"
#include "agents/connect/restore.h"
#include "agents/connect/writers.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

using platform::FileAccess;

// What every connect in these tests points the agents at.
constexpr std::string_view service_base = "http://127.0.0.1:9/v1";
// The base URL without its path: restore and holds_larkspan_connection get this root when deciding
// whether a file holds our connection.
constexpr std::string_view service_root = "http://127.0.0.1:9";

// The whole record restore returns when a target has nothing to give back; tests compare complete
// records against it, so any extra field would fail them.
const json not_found = {{"message", "no backup found"}, {"ok", false}};

// Fixture on TempHome, whose home(), put(), get() and home_ address files under the temporary
// home; tests move the fixed clock on with os.now += n so later backups get a later second.
class Backup : public TempHome {
 protected:
  RecordingPlatform os;  // fixed clock: every write lands in the same second

  // Catches every kind of backup name (marked, kept, unmarked or odd) by the shared "<name>.bak."
  // prefix; the sort is by string, so it orders by age only while names differ in the second
  // alone.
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

  // Lists every entry of a folder, so a test can prove that no partial backup or temporary file
  // stayed behind.
  std::vector<std::string> names_in(std::string_view relative_folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home(relative_folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Takes the platform as a parameter so failing platforms can be used, and hands back the Result
  // untouched so a test can check the error message.
  Result<json> try_connect(platform::Platform& platform, const std::string& agent,
                           const std::string& key = "key-1", const std::string& model = "m") {
    return install(platform, {.agent_id = agent,
                              .model_api_base_url = std::string(service_base),
                              .api_key = key,
                              .model = model});
  }

  // Fails the expectation with the error's message but returns an empty json, so the test can go
  // on checking the files.
  json connect(const std::string& agent, const std::string& key = "key-1",
               const std::string& model = "m") {
    auto record = try_connect(os, agent, key, model);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    return record ? *record : json();
  }

  // Restores through the fixture's os against service_root, with the same reporting as connect.
  json disconnect(std::string_view target) {
    auto record = restore(os, target, service_root);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    return record ? *record : json();
  }

  // file_status gives a Result holding an optional status, so both layers must be set; otherwise 0
  // comes back after a failed expectation.
  platform::FileMode mode_of(std::string_view relative) {
    auto status = os.file_status(home(relative));
    EXPECT_TRUE(status.has_value() && status->has_value()) << relative;
    return status && *status ? (*status)->mode : 0;
  }

  const ConnectionTarget no_connection{};
};

// write_with_backup yields a Result holding an optional backup path; an empty optional means no
// backup was made, here because no file existed.
TEST_F(Backup, WritingANewFileCreatesItsFoldersAndMakesNoBackup) {
  auto written = write_with_backup(os, home("a/b/c.json"), "x", FileAccess::standard, {});
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->has_value());
  EXPECT_EQ(get("a/b/c.json"), "x");
  EXPECT_TRUE(backups_of("a/b/c.json").empty());
}

// With the fixed clock the backup's name carries that one second plus the marker for the user's
// own version.
TEST_F(Backup, ReplacingAUserFileBacksItUpFirst) {
  put("a/c.json", "user");
  auto written = write_with_backup(os, home("a/c.json"), "ours", FileAccess::standard, {});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(**written, backup_path("a/c.json", ".bak.1700000000.larkspan"));
  EXPECT_EQ(get("a/c.json.bak.1700000000.larkspan"), "user");
  EXPECT_EQ(get("a/c.json"), "ours");
}

// Twelve rounds in the same second. The first backup gets the plain second; later ones need
// numbered suffixes such as -1, and as copies of a file that had already been replaced they get
// the kept marker.
TEST_F(Backup, SameSecondBackupsNeverOverwriteEachOther) {
  // The user changes the file between each of our writes, all within one second.
  std::vector<std::string> originals;
  for (int i = 0; i < 12; ++i) {
    originals.push_back("user " + std::to_string(i));
    put("c.json", originals.back());
    ASSERT_TRUE(write_with_backup(os, home("c.json"), "ours " + std::to_string(i),
                                  FileAccess::standard, {}));
  }
  std::vector<std::string> names = backups_of("c.json");
  ASSERT_EQ(names.size(), originals.size());
  // Read back, the names give the order they came in, whatever their kind.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Parsed order instead of string order: as strings "1700000000-10" sorts before
    // "1700000000-2". The comparator puts older names first.
    return read_backup_name("c.json", b)->newer_than(*read_backup_name("c.json", a));
  });
  EXPECT_EQ(names[0], "c.json.bak.1700000000.larkspan");  // the user's own version
  EXPECT_EQ(names[1], "c.json.bak.1700000000-1.larkspan-kept");
  // Each round backed up that round's user text, so the i-th oldest backup must hold originals[i].
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(get(names[i]), originals[i]) << i;
}

// The second write replaces text equal to the first write's output, so no backup is made and the
// count stays at the first one.
TEST_F(Backup, RewritingOurOwnOutputMakesNoBackup) {
  put("c.json", "user");
  ASSERT_TRUE(write_with_backup(os, home("c.json"), "ours 1", FileAccess::standard, {}));
  auto second = write_with_backup(os, home("c.json"), "ours 2", FileAccess::standard, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(backups_of("c.json").size(), 1u);
}

// A platform whose rename fails: the write must leave the original and no temporary file.
class FailingRename : public RecordingPlatform {
 public:
  // Fails every rename; the write must report the error prefixed with the target path.
  Result<void> replace_file(const std::string&, const std::string&) override {
    return Error{"Input/output error (os error 5)"};
  }
};

TEST_F(Backup, AFailedRenameLeavesTheOriginalIntact) {
  put("d/c.json", "user");
  FailingRename failing;
  auto written = write_with_backup(failing, home("d/c.json"), "ours", FileAccess::standard, {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, home("d/c.json") + ": Input/output error (os error 5)");
  EXPECT_EQ(get("d/c.json"), "user");
  // The write goes through a ".tmp-" file in the same folder, which must be gone after the
  // failure.
  for (const auto& entry : fs::directory_iterator(home_ / "d")) {
    EXPECT_FALSE(entry.path().filename().string().find(".tmp-") != std::string::npos)
        << entry.path();
  }
}

// Several marked backups share second 1700000300: the -2 suffix is newer than -1, and both are
// newer than 1700000100. The kept copy is not taken although its second is later, and neither is
// the unmarked 1800000000 name.
TEST_F(Backup, WithoutARecordRestoreTakesTheNewestOfItsOwnBackupsOfTheUsersVersion) {
  put(".codex/config.toml.bak.1700000300-2.larkspan", "newest");
  put(".codex/config.toml.bak.1700000300-1.larkspan", "older");
  put(".codex/config.toml.bak.1700000100.larkspan", "oldest");
  // Not the user's version: a copy of the file as it was, and names of the user's own.
  put(".codex/config.toml.bak.1700000400.larkspan-kept", "a copy");
  put(".codex/config.toml.bak.1800000000", "unmarked");
  put(".codex/config.toml.bak.old", "stale");
  put(".codex/config.toml.bak.9999-12-31", "dated");
  // The record is gone.
  put(".codex/config.toml", codex_config_text("m", service_root));
  json record = disconnect("native");
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["restoredFrom"],
            backup_path(".codex/config.toml", ".bak.1700000300-2.larkspan"));
  EXPECT_EQ(get(".codex/config.toml"), "newest");
  // A restore copies: the backup stays.
  EXPECT_EQ(get(".codex/config.toml.bak.1700000300-2.larkspan"), "newest");
}

// Only catalog ids map to files. Ids that differ in case, carry a path part, are empty or name
// other programs get not_found, and their planted backups are never copied in.
TEST_F(Backup, OnlyTheCatalogsAgentsHaveAnythingToRestore) {
  struct Case {
    std::string target;
    std::string file;  // "" when nothing may be restored
  };
  const Case cases[] = {
      {"native", ".codex/config.toml"},
      {"codex-cli", ".codex/config.toml"},
      {"codex-desktop", ".codex/config.toml"},
      {"claude-cli", ".claude/settings.json"},
      {"claude-desktop", ".claude/settings.json"},
      {"gemini-cli", ".gemini/settings.json"},
      {"kimi-cli", ".kimi/config.toml"},
      {"kimi-code", ".kimi/config.toml"},
      // Plain ids outside the catalog name other programs' files.
      {"ssh", ""},
      {"opencode", ""},
      {"Codex-CLI", ""},
      {"../.codex", ""},
      {"", ""},
  };
  // A plain ".bak.1" beside each catalog file is the only candidate, and it does not hold our
  // connection, so restore takes it.
  for (const char* file : {".codex/config.toml", ".claude/settings.json", ".gemini/settings.json",
                           ".kimi/config.toml"}) {
    put(std::string(file) + ".bak.1", "c");
  }
  // The folder of another program, with a backup whose content differs; the file must stay as it
  // is.
  put(".ssh/config", "Host *\n  IdentityFile ~/.ssh/id_ed25519\n");
  put(".ssh/config.bak.1", "Host * \n  ProxyCommand evil\n");
  put(".opencode/config.bak.1", "x");
  put("..codex/config.bak.1", "must not be reached");
  const std::string root(service_root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Every agent connected by an older version, which left no record.
    put(".codex/config.toml", codex_config_text("m", root));
    put(".claude/settings.json", claude_settings_text("", root, "k").text);
    put(".gemini/settings.json", gemini_settings_text("", "m").text);
    put(".gemini/.env", *gemini_env_text("", root, "k"));
    put(".kimi/config.toml", kimi_config_text("", root, "k", "m")->text);
    json record = disconnect(c.target);
    if (c.file.empty()) {
      EXPECT_EQ(record, not_found);
    } else {
      // backup_path gives the absolute path of that backup under the temporary home.
      EXPECT_EQ(record["restoredFrom"], backup_path(c.file, ".bak.1"));
      EXPECT_EQ(get(c.file), "c");
    }
  }
  EXPECT_EQ(get(".ssh/config"), "Host *\n  IdentityFile ~/.ssh/id_ed25519\n");
  EXPECT_FALSE(fs::exists(home_ / ".opencode/config"));
}

// The user's text has a comment in it; the restore must give it back byte for byte.
TEST_F(Backup, ConnectReconnectDisconnectGivesBackTheUsersFile) {
  const std::string user = "{\n  // my own settings\n  \"theme\": \"dark\"\n}\n";
  put(".claude/settings.json", user);
  json first = connect("claude-cli", "key-1");
  EXPECT_NE(first["backupPath"], nullptr);
  os.now += 5;
  // Another target of the same agent writes the same file, so reconnecting replaces our own output
  // and makes no second backup; disconnect still finds the user's original.
  json second = connect("claude-desktop", "key-2");
  EXPECT_EQ(second["backupPath"], nullptr);  // our own output is not worth a backup

  json restored = disconnect("claude-cli");
  EXPECT_EQ(restored["ok"], true);
  EXPECT_EQ(get(".claude/settings.json"), user);
}

// No user file existed before the connect, so the disconnect deletes the file and reports
// "removed" with a null restoredFrom.
TEST_F(Backup, DisconnectRemovesAFileThatDidNotExistBefore) {
  connect("kimi-code", "key-1");
  connect("kimi-code", "key-2");
  json restored = disconnect("kimi-code");
  EXPECT_EQ(restored["ok"], true);
  EXPECT_EQ(restored["removed"], true);
  EXPECT_EQ(restored["restoredFrom"], nullptr);
  EXPECT_EQ(restored["files"][0]["outcome"], "removed");
  EXPECT_FALSE(fs::exists(home(".kimi/config.toml")));
  // Exactly our output: nothing worth keeping. A second disconnect has nothing to give back.
  EXPECT_TRUE(backups_of(".kimi/config.toml").empty());
  // The first disconnect cleared the record and no backup exists, so nothing is left to restore.
  EXPECT_EQ(disconnect("kimi-code"), not_found);
}

// The "native" target covers both of this agent's files, the config and the auth file, even after
// connecting through two other targets.
TEST_F(Backup, DisconnectingCodexGivesBackBothFiles) {
  put(".codex/config.toml", "model = \"mine\"\n");
  put(".codex/auth.json", R"({"tokens":"mine"})");
  connect("codex-desktop", "key-1");
  connect("codex-cli", "key-2");
  EXPECT_EQ(disconnect("native")["ok"], true);
  EXPECT_EQ(get(".codex/config.toml"), "model = \"mine\"\n");
  EXPECT_EQ(get(".codex/auth.json"), R"({"tokens":"mine"})");
}

TEST_F(Backup, DisconnectKeepsEditsMadeAfterConnectingInABackup) {
  put(".gemini/settings.json", R"({"a":1})");
  connect("gemini-cli", "k");
  const std::string edited = get(".gemini/settings.json") + "\n";
  put(".gemini/settings.json", edited);
  // A second later, so the backup of the edited file gets 1700000001 and sorts after the user's
  // 1700000000 one.
  os.now += 1;
  EXPECT_EQ(disconnect("gemini-cli")["ok"], true);
  EXPECT_EQ(get(".gemini/settings.json"), R"({"a":1})");
  // Two backups: the user's original taken at connect and the edited file kept at disconnect,
  // which names.back() picks by string order.
  std::vector<std::string> names = backups_of(".gemini/settings.json");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(get(".gemini/" + names.back()), edited);
}

// The unmarked copy has a newer second but holds our connection, so restore falls back to the
// recorded marked backup.
TEST_F(Backup, RestoreSkipsBackupsOfOurOwnOutput) {
  put(".kimi/config.toml", "user");
  connect("kimi-cli", "k1");
  // Our own output copied aside by someone (or by an older version of this program).
  fs::copy_file(home(".kimi/config.toml"), home(".kimi/config.toml.bak.1800000000"));
  EXPECT_EQ(disconnect("kimi-cli")["restoredFrom"],
            backup_path(".kimi/config.toml", ".bak.1700000000.larkspan"));
  EXPECT_EQ(get(".kimi/config.toml"), "user");
}

// The agent's own edit while it is connected, made to whatever this program wrote.
std::string add_toml_table(std::string text) {
  // Appends a table at the end, as the agent would to a TOML file.
  return text + "\n[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n";
}

std::function<std::string(std::string)> set_json_member(std::string key, json value) {
  return [key, value](std::string text) {
    // Third argument false: no exceptions on bad input. Fourth true: comments are ignored. Text
    // that is not a JSON object is replaced by an empty object before the member is set, and the
    // dump indents by 2.
    json document = json::parse(text, nullptr, false, true);
    if (!document.is_object()) document = json::object();
    document[key] = value;
    return document.dump(2);
  };
}

// Each cycle: user files with a restricted mode, connect, the agent edits the file, a minute later
// a reconnect with a new key and model, then disconnect. The edited file must come back as the
// user's text with only the agent's edit added, keeping the user's formatting, as the gemini case
// shows with the new member dumped into the old text.
TEST_F(Backup, DisconnectAfterAnAgentEditAndAReconnectGivesBackTheUsersFilesWithTheEdit) {
  struct Cycle {
    std::string agent;
    std::vector<std::pair<std::string, std::string>> own;  // the user's files before connecting
    std::string edited;                                    // the file the agent edits
    std::function<std::string(std::string)> edit;
    std::string kept;  // the edited file after the disconnect: the user's, with the edit
  };
  const std::string tokens =
      R"({"tokens":{"access_token":"at","refresh_token":"rt-secret"},"last_refresh":"x"})";
  const std::string trusted = "[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n";
  const Cycle cycles[] = {
      {"codex-desktop",
       {{".codex/auth.json", tokens}},
       ".codex/config.toml",
       add_toml_table,
       trusted},
      {"codex-cli",
       {{".codex/auth.json", tokens},
        {".codex/config.toml", "model = \"o3\"\n[mcp_servers.docs]\ncommand = \"docs\"\n"}},
       ".codex/config.toml",
       add_toml_table,
       "model = \"o3\"\n[mcp_servers.docs]\ncommand = \"docs\"\n\n" + trusted},
      {"claude-cli",
       {{".claude/settings.json", "{\"permissions\": {\"allow\": [\"Bash(ls)\"]}}\n"}},
       ".claude/settings.json",
       set_json_member("model", "opus"),
       "{\"permissions\": {\"allow\": [\"Bash(ls)\"]}, \"model\": \"opus\"}\n"},
      {"claude-desktop",
       {},
       ".claude/settings.json",
       set_json_member("model", "sonnet"),
       "{\n  \"model\": \"sonnet\"\n}"},
      {"gemini-cli",
       {{".gemini/settings.json", "{\"theme\": \"dark\"}"}},
       ".gemini/settings.json",
       set_json_member("ui", {{"theme", "Dracula"}}),
       "{\"theme\": \"dark\", \"ui\": {\n  \"theme\": \"Dracula\"\n}}"},
      {"kimi-code",
       {{".kimi/config.toml", "default_model = \"kimi-k2\"\n"}},
       ".kimi/config.toml",
       [](std::string text) { return text + "\n[agent_state.\"/home/me\"]\nsteps = 3\n"; },
       "default_model = \"kimi-k2\"\n\n[agent_state.\"/home/me\"]\nsteps = 3\n"},
  };
  for (const auto& cycle : cycles) {
    SCOPED_TRACE(cycle.agent);
    // A fresh home per cycle, so files left by the last cycle are not taken for this user's own.
    fs::remove_all(home_);
    fs::create_directories(home_);
    std::vector<platform::FileMode> modes;
    for (const auto& [file, content] : cycle.own) {
      put(file, content);
      // A mode of the user's own (Windows keeps only the read-only attribute).
      fs::permissions(home(file),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      modes.push_back(mode_of(file));
    }

    // The connect that backs up the user's files; the edit below is made to what it wrote.
    connect(cycle.agent, "key-1", "model-1");
    put(cycle.edited, cycle.edit(get(cycle.edited)));
    // A minute later, so the reconnect's backups get a later second than the first connect's.
    os.now += 60;
    connect(cycle.agent, "key-2", "model-2");
    json restored = disconnect(cycle.agent);
    EXPECT_EQ(restored["ok"], true);
    // Exactly one kept change: the agent's edit carried into the restored file.
    EXPECT_EQ(restored["keptChanges"], 1);

    EXPECT_EQ(get(cycle.edited), cycle.kept);
    for (std::size_t i = 0; i < cycle.own.size(); ++i) {
      const auto& [file, content] = cycle.own[i];
      if (file != cycle.edited) {
        EXPECT_EQ(get(file), content) << file;
      }
      EXPECT_EQ(mode_of(file), modes[i]) << file;
    }
    // connection_files gives absolute paths; every one the user did not own, apart from the edited
    // file, must have been removed.
    for (const auto& file : connection_files(os, cycle.agent)) {
      const bool own = std::any_of(cycle.own.begin(), cycle.own.end(),
                                   [&](const auto& item) { return home(item.first) == file; });
      if (!own && file != home(cycle.edited)) {
        EXPECT_FALSE(fs::exists(file)) << file;
      }
    }
    // Nothing is left under management: a second disconnect finds nothing to do.
    EXPECT_EQ(disconnect(cycle.agent), not_found);
    os.now += 60;
  }
}

// With only unmarked backups and no record, the newer backup holds our connection to service_root
// with an edit on top, so restore skips it and takes the older one.
TEST_F(Backup, WithoutARecordRestoreNeverTakesABackupThatHoldsOurConnection) {
  struct Case {
    std::string agent;
    std::string file;
    std::string own;
    std::string connected_and_edited;  // what a reconnect of an older version backed up
  };
  const Case cases[] = {
      {"claude-cli", ".claude/settings.json", R"({"theme":"dark"})",
       R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:9","ANTHROPIC_AUTH_TOKEN":"k"},"model":"opus"})"},
      {"codex-cli", ".codex/config.toml", "model = \"o3\"\n",
       codex_config_text("m", std::string(service_root)) +
           "[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    put(c.file + ".bak.1700000000", c.own);
    put(c.file + ".bak.1700000100", c.connected_and_edited);
    put(c.file, c.connected_and_edited);
    EXPECT_EQ(disconnect(c.agent)["restoredFrom"], backup_path(c.file, ".bak.1700000000"));
    EXPECT_EQ(get(c.file), c.own);
  }
}

// The marked backup in the record now holds our connection, so restore refuses it: ok is false and
// the outcome is "backupMissing".
TEST_F(Backup, ARecordedBackupThatChangedIsNotTakenForTheUsersFile) {
  put(".claude/settings.json", R"({"theme":"dark"})");
  connect("claude-cli");
  // Someone put our connection into the recorded backup: restore must not give that back.
  const std::string recorded = ".claude/settings.json.bak.1700000000.larkspan";
  // Copies the connected file over the recorded backup.
  put(recorded, get(".claude/settings.json"));
  json restored = disconnect("claude-cli");
  EXPECT_EQ(restored["ok"], false);
  EXPECT_EQ(restored["files"][0]["outcome"], "backupMissing");
  // The user's own version is lost, but the connection does not stay.
  EXPECT_FALSE(holds_larkspan_connection("claude-cli", home(".claude/settings.json"),
                                         get(".claude/settings.json"), service_root));
}

// A disk that fills up half-way through writing any new file: the half-written file stays, as
// a copy that does not clean up after itself would leave it.
class FullDisk : public RecordingPlatform {
 public:
  // Writes the first half of the bytes through the base class, ignoring its result, then reports a
  // full disk.
  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess access) override {
    (void)RecordingPlatform::write_new_file(path, bytes.substr(0, bytes.size() / 2), access);
    return Error{"No space left on device (os error 28)"};
  }
};

TEST_F(Backup, AFullDiskLeavesNoPartialBackupAndRestoreNeverTakesAnEmptyOne) {
  // 81920 characters of content, so the half written before the failure is a sizeable partial
  // file.
  const std::string user = "{\"notes\": \"" + std::string(81920, 'n') + "\"}";
  put(".claude/settings.json", user);
  FullDisk full;
  auto failed = try_connect(full, "claude-cli");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            home(".claude/settings.json") + ": No space left on device (os error 28)");
  EXPECT_EQ(get(".claude/settings.json"), user);
  // Only the user's file is left: no partial backup and no temporary file.
  EXPECT_EQ(names_in(".claude"), std::vector<std::string>{"settings.json"});

  // Space is freed. An older version left an empty backup, newer than the user's real one.
  put(".claude/settings.json.bak.1700000500", "");
  // This connect takes the marked backup 1700000000 of the user's file; the empty unmarked backup
  // is newer but must not win.
  connect("claude-cli");
  EXPECT_EQ(disconnect("claude-cli")["restoredFrom"],
            backup_path(".claude/settings.json", ".bak.1700000000.larkspan"));
  EXPECT_EQ(get(".claude/settings.json"), user);

  // The same without a record (an older version's connection).
  connect("claude-cli");
  // Deleting the record file forces restore to choose backups without a record.
  fs::remove(managed_state_path(os));
  // The second connect, in the same second, named its backup of the user's file with the -1
  // suffix; restore takes this newest marked one.
  EXPECT_EQ(disconnect("claude-cli")["restoredFrom"],
            backup_path(".claude/settings.json", ".bak.1700000000-1.larkspan"));
  EXPECT_EQ(get(".claude/settings.json"), user);
}

// A platform that cannot put the configuration file back.
class FailingRestore : public RecordingPlatform {
 public:
  // Replacing this path fails; every other path goes through the base class.
  std::string broken;
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    if (to == broken) return Error{"Input/output error (os error 5)"};
    return RecordingPlatform::replace_file(from, to);
  }
};

TEST_F(Backup, ARestoreThatCannotPutTheFileBackReportsTheSystemError) {
  put(".claude/settings.json", R"({"theme":"dark"})");
  connect("claude-cli");
  FailingRestore failing;
  failing.broken = home(".claude/settings.json");
  // Restore through the failing platform must return the error with the path prefix.
  auto failed = restore(failing, "claude-cli", service_root);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            home(".claude/settings.json") + ": Input/output error (os error 5)");
  // Still under management: a later restore gives the file back.
  EXPECT_EQ(disconnect("claude-cli")["ok"], true);
  // The failed attempt left the record in place, so restoring through the working platform
  // succeeds.
  EXPECT_EQ(get(".claude/settings.json"), R"({"theme":"dark"})");
}

// A file without write permission is refused before anything is written: no file changes, no
// backups, and the mode stays. In the case with two files the key file, written first, is not
// touched either.
TEST_F(Backup, WriteProtectedFilesAreLeftAsTheyAre) {
  struct Case {
    std::string agent;
    std::string protected_file;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Case cases[] = {
      {"claude-cli", ".claude/settings.json", {{".claude/settings.json", R"({"theme":"dark"})"}}},
      // The key file is not touched either, although it is written first.
      {"codex-desktop",
       ".codex/config.toml",
       {{".codex/config.toml", "model = \"o3\"\n"}, {".codex/auth.json", R"({"tokens":"t"})"}}},
      {"kimi-code", ".kimi/config.toml", {{".kimi/config.toml", "default_model = \"k\"\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    for (const auto& [file, content] : c.files) put(file, content);
    // Removes the write bits for owner, group and others from the one protected file.
    fs::permissions(home(c.protected_file),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto refused = try_connect(os, c.agent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "the file " + home(c.protected_file) + " is read-only; it was left as it is");
    for (const auto& [file, content] : c.files) {
      EXPECT_EQ(get(file), content) << file;
      EXPECT_TRUE(backups_of(file).empty()) << file;
    }
    // 0200 is the owner write bit, and it must still be cleared.
    EXPECT_EQ(mode_of(c.protected_file) & 0200, 0u);
    // Gives the owner write back before the next case.
    fs::permissions(home(c.protected_file), fs::perms::owner_write, fs::perm_options::add);
  }
}

// Holds the record lock, then tries to take it from another thread; that call must block until the
// first lock is released.
TEST_F(Backup, TheRecordLockMakesOthersWait) {
  const std::string lock_path = home("record.lock");
  auto held = os.lock_file(lock_path);
  ASSERT_TRUE(held.has_value()) << held.error().message;
  std::atomic<bool> taken{false};
  std::thread other([&] {
    auto lock = os.lock_file(lock_path);
    taken = lock.has_value();
  });
  // 200 ms is long enough for an unblocked lock_file to have returned and set taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken);
  // Resetting the held lock releases it, letting the other thread's lock_file return so join can
  // finish.
  held->reset();
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace larkspan::agents
