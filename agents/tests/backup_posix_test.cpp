// Backup cases that need POSIX: file modes and the umask, a process killed mid-write, other
// users, a file size limit, links and parallel processes.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "agents/catalog/connection.h"
#include "agents/catalog/detect.h"
#include "agents/connect/backup.h"
#include "agents/connect/record.h"
#include "agents/connect/restore.h"
#include "agents/connect/writers.h"
#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

// Used as both the user and group id of the unprivileged owner in these tests.
constexpr uid_t nobody = 65534;
constexpr std::string_view service_root = "http://127.0.0.1:9";

// Every install here uses the service root with /v1, the model "m", and the key "k" unless another
// key is given.
InstallRequest request(const std::string& agent, const std::string& key = "k") {
  return {.agent_id = agent,
          .model_api_base_url = std::string(service_root) + "/v1",
          .api_key = key,
          .model = "m"};
}

// lstat reads a link's own mode, not its target's. The mask keeps the permission, setuid, setgid
// and sticky bits and drops the file type. A failed lstat is reported as a test failure and yields
// 0 from the zeroed struct.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Builds the text the tests expect in error messages: the C library's description of the code,
// then the code in parentheses.
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Runs `work` in a child process and returns the text it reports.
std::string in_child(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  pid_t child = ::fork();
  // The child writes its result into the pipe and leaves with _exit, so it runs no atexit
  // handlers, static destructors or test teardown of the copied parent.
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string message = work();
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent closed its write end above; without that, read would never see end of file and
  // would wait forever. It reads until the child's end closes, then reaps the child.
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return message;
}

// Root ignores permission bits, so such cases run in a child that has become another user.
std::string as_nobody(const std::function<std::string()>& work) {
  return in_child([&] {
    // Only a run as root switches users. The group is changed first, because after setuid a
    // process that is no longer root cannot change its group. A non-root run executes the work as
    // itself.
    if (::getuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      return std::string("cannot become another user");
    }
    return work();
  });
}

// Reduces an install or restore result to "ok" or its error text, so a child can report it through
// the pipe.
std::string outcome(const Result<json>& record) { return record ? "ok" : record.error().message; }

class PosixBackup : public TempHome {
 protected:
  RecordingPlatform os;  // fixed clock: every write lands in the same second

  // A failed install is recorded as a test failure but the test goes on. disconnect returns null
  // JSON on failure, so a later ["ok"] comparison fails instead of throwing.
  void connect(const std::string& agent, const std::string& key = "k") {
    auto record = install(os, request(agent, key));
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
  }

  json disconnect(const std::string& agent) {
    auto record = restore(os, agent, service_root);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    return record ? *record : json();
  }

  // Sorted so that listings taken before and after an action compare equal whatever order the
  // directory returns.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Lets another user into the temporary home, which they own from here on.
  void hand_home_to_nobody() {
    // root_ gets others-exec so that nobody can pass through it into the home. lchown changes
    // links themselves rather than their targets, and the home folder is changed last.
    fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    }
    ASSERT_EQ(::chown(home_.c_str(), nobody, nobody), 0);
  }
};

// Traced: a 0644 claude-cli settings file gets a 0600 backup and a 0600 written file, yet after
// the disconnect both content and 0644 return. A 0644 codex config without a key keeps 0644 for
// the backup and the written file. The backup's name is the same in every case because the
// recording clock is fixed.
TEST_F(PosixBackup, BackupsKeepTheOriginalsModeAndKeyFilesStayPrivate) {
  struct Case {
    std::string agent;
    std::string file;
    std::string content;
    mode_t mode;
    mode_t backup_mode;   // never more open than the original, never over 0600 with a key
    mode_t written_mode;  // what this program's file gets
  };
  const Case cases[] = {
      {"codex-cli", ".codex/config.toml",
       "[mcp_servers.docs]\nenv = { DOCS_TOKEN = \"mcp-secret\" }\n", 0600, 0600, 0600},
      {"codex-cli", ".codex/config.toml", "model = \"o3\"\n", 0644, 0644, 0644},
      {"claude-cli", ".claude/settings.json", "{}", 0644, 0600, 0600},
      {"kimi-code", ".kimi/config.toml", "default_model = \"k\"\n", 0640, 0600, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.mode));
    fs::remove_all(home_);
    fs::create_directories(home_);
    put(c.file, c.content);
    ::chmod(home(c.file).c_str(), c.mode);
    connect(c.agent);
    EXPECT_EQ(mode_of(home(c.file) + ".bak.1700000000.larkspan"), c.backup_mode);
    EXPECT_EQ(mode_of(home(c.file)), c.written_mode);
    disconnect(c.agent);
    EXPECT_EQ(get(c.file), c.content);
    EXPECT_EQ(mode_of(home(c.file)), c.mode);
  }
}

// The expected mode after the disconnect is the stricter of the user's original and what the user
// set while connected. So 0644 then 0600 gives 0600, and 0600 then 0644 gives 0600. A set of 0
// means no chmod, so 0644 returns even though the program wrote 0600.
TEST_F(PosixBackup, TheStricterModeOfTheUsersAndTheConnectedFileWins) {
  struct Case {
    const char* name;
    std::string agent;
    std::string file;
    mode_t mode;      // the user's file
    mode_t set;       // what the user sets while connected; 0: nothing
    mode_t expected;  // after the disconnect
  };
  const Case cases[] = {
      // 7: a token added, and the file made private, while connected.
      {"made private while connected", "codex-cli", ".codex/config.toml", 0644, 0600, 0600},
      {"opened while connected", "codex-cli", ".codex/config.toml", 0600, 0644, 0600},
      {"made private by this program alone", "claude-cli", ".claude/settings.json", 0644, 0, 0644},
      {"made read-only while connected", "claude-cli", ".claude/settings.json", 0644, 0400, 0400},
  };
  const std::string token = "\n[mcp_servers.gh.env]\nGITHUB_TOKEN = \"ghp-secret\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    const bool toml = c.file.ends_with(".toml");
    put(c.file, toml ? "[mcp_servers.gh]\ncommand = \"gh-mcp\"\n" : "{\"theme\": \"dark\"}");
    ::chmod(home(c.file).c_str(), c.mode);
    connect(c.agent);
    // Appends a token the way an MCP tool might. The last check then proves that the user's
    // addition survives the disconnect.
    if (toml) put(c.file, get(c.file) + token);
    if (c.set != 0) ::chmod(home(c.file).c_str(), c.set);
    EXPECT_EQ(disconnect(c.agent)["ok"], true);
    EXPECT_EQ(mode_of(home(c.file)), c.expected);
    if (toml) {
      EXPECT_NE(get(c.file).find("ghp-secret"), std::string::npos);
    }
  }
}

TEST_F(PosixBackup, FoldersForKeysArePrivateWhateverTheUmask) {
  // With umask 0, new folders get exactly the mode they are created with. The expected 0700 and
  // 0600 must therefore come from the program's own modes. The old mask is put back at the end.
  const mode_t saved = ::umask(0);
  for (const char* agent : {"codex-desktop", "claude-cli", "gemini-cli", "kimi-code"}) {
    connect(agent);
    // The first connection file of each agent stands for the folder that must be private.
    const std::string file = connection_files(os, agent).front();
    EXPECT_EQ(mode_of(fs::path(file).parent_path()), 0700u) << agent;
  }
  EXPECT_EQ(mode_of(home(".codex/auth.json")), 0600u);
  for (const char* folder : {".local", ".local/share", ".local/share/com.larkspan.desktop"}) {
    EXPECT_EQ(mode_of(home_ / folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(managed_state_path(os)), 0600u);
  ::umask(saved);
}

// The process dies between writing the new content and putting it in place.
class DyingBeforeRename : public RecordingPlatform {
 public:
  // _exit(9) ends the process on the spot, as a kill would, just before settings.json would be
  // replaced; every other rename goes through.
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    if (to.ends_with("settings.json")) ::_exit(9);
    return RecordingPlatform::replace_file(from, to);
  }
};

TEST_F(PosixBackup, AKillBeforeTheRenameLeavesTheOldFileWhole) {
  const std::string original(100000, 'u');
  put(".claude/settings.json", original);
  // Forked so that the death ends only the child. Exit status 9 shows that it died at that rename
  // and not somewhere else.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DyingBeforeRename dying;
    (void)install(dying, request("claude-cli"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(get(".claude/settings.json"), original);
  // The record was written first, so the disconnect still knows the user's file.
  EXPECT_EQ(disconnect("claude-cli")["ok"], true);
  EXPECT_EQ(get(".claude/settings.json"), original);
}

TEST_F(PosixBackup, AnUnwritableFolderGivesTheSystemErrorAndKeepsTheOriginal) {
  put(".gemini/settings.json", R"({"theme":"dark"})");
  fs::create_directories(data_);
  // After the hand-over, .gemini goes back to root with 0755 while the file is 0666. Nobody can
  // write the file but cannot create anything beside it, so the install must fail with EACCES
  // prefixed by the file's path.
  hand_home_to_nobody();
  // The folder belongs to root and only root may write in it; the file itself is writable.
  ASSERT_EQ(::chown(home(".gemini").c_str(), 0, 0), 0);
  ::chmod(home(".gemini").c_str(), 0755);
  ::chmod(home(".gemini/settings.json").c_str(), 0666);
  std::string message = as_nobody([] {
    RecordingPlatform unprivileged;
    return outcome(install(unprivileged, request("gemini-cli")));
  });
  EXPECT_EQ(message, home(".gemini/settings.json") + ": " + os_error(EACCES));
  EXPECT_EQ(get(".gemini/settings.json"), R"({"theme":"dark"})");
}

// Cases: a root-owned 0600 auth file, and files owned by nobody with mode 0000. Running as nobody,
// each install must fail with the bare EACCES text. Content, mode and the folder's listing must
// stay the same, so no backup or temporary file is left.
TEST_F(PosixBackup, AFileThatCannotBeReadIsNeverReplaced) {
  struct Case {
    std::string agent;
    std::string file;
    std::string content;
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      // What `sudo codex login` leaves behind.
      {"codex-desktop", ".codex/auth.json",
       R"({"tokens":{"refresh_token":"rt-only-copy"},"OPENAI_API_KEY":null})", 0, 0600},
      {"claude-cli", ".claude/settings.json", R"({"theme":"dark"})", nobody, 0000},
      {"gemini-cli", ".gemini/settings.json", R"({"theme":"dark"})", nobody, 0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(home_);
    fs::create_directories(home_);
    put(c.file, c.content);
    hand_home_to_nobody();
    ASSERT_EQ(::chown(home(c.file).c_str(), c.owner, c.owner), 0);
    ::chmod(home(c.file).c_str(), c.mode);
    const std::string folder = fs::path(home(c.file)).parent_path();
    // Taken before the install so that any backup or temporary file it leaves in the folder shows
    // up as a difference.
    const std::vector<std::string> before = names_in(folder);

    std::string message = as_nobody([&] {
      RecordingPlatform unprivileged;
      return outcome(install(unprivileged, request(c.agent)));
    });
    EXPECT_EQ(message, os_error(EACCES));
    EXPECT_EQ(get(c.file), c.content);
    EXPECT_EQ(mode_of(home(c.file)), c.mode);
    EXPECT_EQ(names_in(folder), before);
  }
}

// A FIFO would block a plain read forever and a link to /dev/zero would never end: both are
// refused at once, by name, and nothing of the connection is written.
TEST_F(PosixBackup, SpecialFilesInPlaceOfAgentFilesAreRefusedByName) {
  const std::string agents[] = {"codex-cli", "claude-cli", "gemini-cli", "kimi-cli"};
  for (const auto& agent : agents) {
    // Each connection file of each agent is replaced in turn by a FIFO and by a link to /dev/zero.
    // Install must fail naming the path and add no file. Detect must list the path under
    // unreadableFiles, and restore must fail naming it too.
    for (const auto& path : connection_files(os, agent)) {
      for (const bool fifo : {true, false}) {
        SCOPED_TRACE(path + (fifo ? " (FIFO)" : " (link to /dev/zero)"));
        fs::remove_all(home_);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0);
        const std::vector<std::string> before = names_in(fs::path(path).parent_path());

        auto record = install(os, request(agent));
        ASSERT_FALSE(record.has_value());
        EXPECT_NE(record.error().message.find(path), std::string::npos) << record.error().message;
        EXPECT_EQ(names_in(fs::path(path).parent_path()), before);
        EXPECT_EQ(detect(os, agent, "k", service_root).value("unreadableFiles", json()),
                  json::array({path}));
        auto restored = restore(os, agent, service_root);
        ASSERT_FALSE(restored.has_value());
        EXPECT_NE(restored.error().message.find(path), std::string::npos)
            << restored.error().message;
      }
    }
  }
}

TEST_F(PosixBackup, AWriteStoppedHalfWayLeavesNoPartialBackup) {
  // A file size limit makes the system stop the backup copy half-way, like a full disk; this
  // program's own output is small enough to fit.
  const std::string user = "# " + std::string(100000, 'n') + "\ndefault_model = \"k\"\n";
  put(".kimi/config.toml", user);
  // The child ignores SIGXFSZ so that a write over the limit fails with EFBIG instead of killing
  // it. The 50000-byte limit is below the user file of about 100000 bytes, so copying that file
  // for the backup cannot finish.
  std::string message = in_child([] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{50000, 50000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    RecordingPlatform limited;
    return outcome(install(limited, request("kimi-code")));
  });
  EXPECT_EQ(message, home(".kimi/config.toml") + ": " + os_error(EFBIG));
  EXPECT_EQ(get(".kimi/config.toml"), user);
  // Only the original remains in the folder: neither a partial backup nor a temporary file is
  // left.
  EXPECT_EQ(names_in(home_ / ".kimi"), std::vector<std::string>{"config.toml"});

  // In this process, without the limit, the same connect and disconnect bring the user's file back
  // unchanged.
  connect("kimi-code");
  EXPECT_EQ(disconnect("kimi-code")["ok"], true);
  EXPECT_EQ(get(".kimi/config.toml"), user);
}

// Cases: a link into a dotfiles folder, a chain of two links, and a dangling link. After the
// connect every link keeps its text, and the connection sits in the final target. No backup named
// after the agent's file lies beside the link.
TEST_F(PosixBackup, LinkedConfigsStayLinks) {
  struct Case {
    std::string name;
    std::string agent;
    std::string file;                                        // the agent's configuration path
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it names
    std::string target;                                      // where the content lives
    std::optional<std::string> own;                          // none: a dangling link
  };
  const Case cases[] = {
      {"a link into a dotfiles folder",
       "claude-cli",
       ".claude/settings.json",
       {{".claude/settings.json", "../dotfiles/claude/settings.json"}},
       "dotfiles/claude/settings.json",
       R"({"theme":"dark"})"},
      {"a chain of links",
       "codex-cli",
       ".codex/config.toml",
       {{".codex/config.toml", "../relay.toml"}, {"relay.toml", "dotfiles/codex.toml"}},
       "dotfiles/codex.toml",
       "model = \"o3\"\n"},
      {"a dangling link",
       "claude-desktop",
       ".claude/settings.json",
       {{".claude/settings.json", "../dotfiles/claude/settings.json"}},
       "dotfiles/claude/settings.json",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    if (c.own) {
      put(c.target, *c.own);
      ::chmod(home(c.target).c_str(), 0640);
    }
    for (const auto& [link, named] : c.links) {
      fs::create_directories(fs::path(home(link)).parent_path());
      fs::create_symlink(named, home(link));
    }
    const fs::path link_folder = fs::path(home(c.file)).parent_path();
    const std::string backup_prefix = fs::path(c.file).filename().string() + ".bak.";

    connect(c.agent);
    for (const auto& [link, named] : c.links) {
      ASSERT_TRUE(fs::is_symlink(home(link))) << link;
      EXPECT_EQ(fs::read_symlink(home(link)), named);
    }
    EXPECT_TRUE(holds_larkspan_connection(c.agent, home(c.file), get(c.target), service_root));
    // The backup lies beside the target, not beside the link.
    for (const auto& name : names_in(link_folder)) EXPECT_FALSE(name.starts_with(backup_prefix));
    if (c.own) {
      EXPECT_EQ(get(c.target + ".bak.1700000000.larkspan"), *c.own);
    }

    EXPECT_EQ(disconnect(c.agent)["ok"], true);
    for (const auto& [link, named] : c.links) {
      ASSERT_TRUE(fs::is_symlink(home(link))) << link;
      EXPECT_EQ(fs::read_symlink(home(link)), named);
    }
    // The target's content and its 0640 mode must return; for the dangling link, the disconnect
    // must leave no target file at all.
    if (c.own) {
      EXPECT_EQ(get(c.target), *c.own);
      EXPECT_EQ(mode_of(home(c.target)), 0640u);
    } else {
      EXPECT_FALSE(fs::exists(home(c.target)));
    }
  }
}

// An agent that saves by writing a new file and renaming it over the old one replaces the link.
TEST_F(PosixBackup, ALinkAnAgentReplacedComesBackAsTheLink) {
  // The agent's rename-save below turns the link into a regular file. The disconnect must write
  // the merged content, with the user's model and the new theme in two-space JSON, into the
  // dotfiles target and restore the link.
  put("dotfiles/claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
  fs::create_directories(home_ / ".claude");
  fs::create_symlink("../dotfiles/claude/settings.json", home(".claude/settings.json"));
  connect("claude-cli");
  auto edited = json::parse(get(".claude/settings.json"));
  edited["theme"] = "dark";
  put(".claude/settings.json.tmp", edited.dump(2));
  fs::rename(home(".claude/settings.json.tmp"), home(".claude/settings.json"));
  ASSERT_FALSE(fs::is_symlink(home(".claude/settings.json")));

  EXPECT_EQ(disconnect("claude-cli")["ok"], true);
  ASSERT_TRUE(fs::is_symlink(home(".claude/settings.json")));
  EXPECT_EQ(fs::read_symlink(home(".claude/settings.json")), "../dotfiles/claude/settings.json");
  EXPECT_EQ(get("dotfiles/claude/settings.json"),
            "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\"\n}\n");
}

// The home folder as the system reports it through a link to the real one.
class LinkedHome : public RecordingPlatform {
 public:
  std::string home;
  // Reports the linked spelling as the home. Installs through this object and disconnects through
  // os thus see the same files under two different paths.
  std::string home_dir() override { return home; }
};

TEST_F(PosixBackup, AHomeSpelledThroughALinkFindsItsRecord) {
  struct Case {
    const char* name;
    std::string now;       // the file when the disconnect comes, from what was written
    std::string expected;  // after it
  };
  const std::string own = "default_model = \"mine\"\n";
  const Case cases[] = {
      {"the agent added a table while connected", "\n[agent_state]\nsteps = 3\n",
       own + "\n[agent_state]\nsteps = 3\n"},
      // The user put their own file back by hand and changed it: it is theirs, as it stands.
      {"the user disconnected it by hand", "", own + "new = 1\n"},
  };
  // A directory link to the temporary home; the installs below run through it while the
  // disconnects use the plain path.
  const fs::path linked = root_ / "home-link";
  fs::create_directory_symlink(home_, linked);
  LinkedHome through_link;
  through_link.home = linked.string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / ".kimi");
    // Clears the kimi folder and the program's state folder, so each case installs with no earlier
    // record.
    fs::remove_all(fs::path(managed_state_path(os)).parent_path());
    put(".kimi/config.toml", own);
    ASSERT_TRUE(install(through_link, request("kimi-cli")).has_value());
    // An empty now stands for the user putting their own file back by hand with an extra line.
    // Otherwise the agent's table is appended to what the install wrote.
    put(".kimi/config.toml", c.now.empty() ? own + "new = 1\n" : get(".kimi/config.toml") + c.now);

    EXPECT_EQ(disconnect("kimi-cli")["ok"], true);
    EXPECT_EQ(get(".kimi/config.toml"), c.expected);
  }
}

// A FIFO would block a plain read forever: restore refuses it at once, by name, changes nothing
// and lets go of the record.
TEST_F(PosixBackup, SpecialFilesInPlaceOfAgentFilesStopRestoreAtOnce) {
  for (const char* agent : {"codex-cli", "claude-cli", "gemini-cli", "kimi-cli"}) {
    for (const auto& path : connection_files(os, agent)) {
      SCOPED_TRACE(path);
      fs::remove_all(home_);
      fs::create_directories(home_);
      connect(agent);
      const std::vector<std::string> files = connection_files(os, agent);
      // Records each connection file's content, with "" for one that does not exist, to prove that
      // the failed restore touched none of the others.
      std::vector<std::string> before;
      for (const auto& file : files)
        before.push_back(fs::exists(file) ? testing::read_file(file) : "");
      fs::remove(path);
      // Replaces one connected file with a FIFO. The restore must name it at once instead of
      // blocking on a read.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

      auto record = restore(os, agent, service_root);
      ASSERT_FALSE(record.has_value());
      EXPECT_NE(record.error().message.find(path), std::string::npos) << record.error().message;
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] != path) {
          EXPECT_EQ(testing::read_file(files[i]), before[i]) << files[i];
        }
      }
      // With the FIFO gone, the ordinary disconnect must succeed.
      fs::remove(path);
      EXPECT_EQ(disconnect(agent)["ok"], true);
    }
  }
}

// Fails the atomic rename onto a file whose path ends with `suffix`.
class FailingRenameOnto : public RecordingPlatform {
 public:
  std::string suffix;
  // The error text copies the system's wording, so the test can compare the whole message prefixed
  // by the .env path.
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    if (to.ends_with(suffix)) return Error{"Input/output error (os error 5)"};
    return RecordingPlatform::replace_file(from, to);
  }
};

TEST_F(PosixBackup, AWriteTakenBackGetsItsModeBack) {
  put(".gemini/settings.json", R"({"ui": {}})");
  ::chmod(home(".gemini/settings.json").c_str(), 0644);
  // The rename onto .env fails, yet settings.json must end with its original content and its 0644
  // mode.
  FailingRenameOnto failing;
  failing.suffix = "/.env";
  auto record = install(failing, request("gemini-cli"));
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message, home(".gemini/.env") + ": Input/output error (os error 5)");
  EXPECT_EQ(get(".gemini/settings.json"), R"({"ui": {}})");
  EXPECT_EQ(mode_of(home(".gemini/settings.json")), 0644u);
}

TEST_F(PosixBackup, ParallelInstallsKeepEveryRecord) {
  const std::vector<std::string> agents = {"codex-desktop", "claude-cli", "gemini-cli",
                                           "kimi-code"};
  // Repeated 30 times, each run forks four installs of different agents and releases them
  // together. After every child exits 0, each disconnect must succeed and leave no connection
  // file, which needs every install's record to have survived the others.
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Every child waits at the gate until all have been started.
    int gate[2];
    // Children block reading one byte from the gate. The parent never writes: closing both its
    // ends gives every child end of file at once, because each child closed its own write end.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (const auto& agent : agents) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char byte;
        (void)!::read(gate[0], &byte, 1);
        // Each child builds its own platform object after the fork, so nothing of the test's
        // platform is shared among the parallel installs.
        RecordingPlatform platform;
        ::_exit(install(platform, request(agent)).has_value() ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const auto& agent : agents) {
      EXPECT_EQ(disconnect(agent)["ok"], true) << agent;
      for (const auto& file : connection_files(os, agent)) {
        EXPECT_FALSE(fs::exists(file)) << file;
      }
    }
  }
}

}  // namespace
}  // namespace larkspan::agents
