/*
 * Exercises the real POSIX platform layer inside a temporary home, covering bounded file reads,
 * link resolution, known folders, PATH search, detached and captured runs, secret sealing with a
 * per-user key file, and the agents' quit and open-folder rules. Each test works in the TempHome
 * fixture's home_, root_ and bin_ folders through its put and put_program helpers. The Posix
 * fixture adds helpers that fork a copy of sleep, poll with a time bound, and reap children so
 * none outlive a test. Several tests change the environment, the umask, the working folder or file
 * modes while they run.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agents/catalog/catalog.h"
#include "agents/platform/platform.h"
#include "agents/tests/test_support.h"
#include "agents/tries/process.h"

namespace larkspan::platform {
namespace {

namespace fs = std::filesystem;
using larkspan::testing::TempHome;

class Posix : public TempHome {
 protected:
  // The process-wide platform from system_platform(), so these tests act on the real system rather
  // than on a recording double.
  Platform& os = system_platform();

  // Waits (bounded) until `done` holds.
  static bool eventually(const std::function<bool()>& done) {
    // 500 tries 10 ms apart bound the wait at about 5 s; the final check still counts a condition
    // that became true during the last sleep.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // The permission bits of what `path` names.
  static mode_t mode_of(const std::string& path) {
    // Zero-initialized so that a failed stat yields mode 0, which makes any mode comparison fail
    // instead of reading indeterminate bits.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The 0777 mask drops the file type and the setuid, setgid and sticky bits; a folder with
    // st_mode 040700 gives 0700.
    return info.st_mode & 0777;
  }

  // The folder that holds credentials.key, the key file that the secret tests seal and open with.
  std::string key_folder() const { return (home_ / ".local/share/com.larkspan.desktop").string(); }

  // Runs `program` (a copy of sleep) for 30 s, started under the name `argv0`.
  static pid_t spawn(const fs::path& program, const std::string& argv0) {
    // The child execs the program with argv0 as argv[0] and "30" as its only argument; _exit(127)
    // ends a child whose exec failed without running the parent's exit handlers.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), argv0.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // Uses the full path as argv[0], as a launch by path would.
  static pid_t spawn(const fs::path& program) { return spawn(program, program.string()); }

  // Whether the process was killed by a signal; waits for it to end.
  static bool killed(pid_t pid) {
    int status = 0;
    // Blocks until the child ends; this is true only if this pid was reaped and a signal ended it,
    // so sleep running out its 30 s gives false.
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
  }

  // Whether the process still runs; it is ended either way.
  static bool still_running(pid_t pid) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs; the child is then killed and
    // reaped so that no sleep outlives the test.
    const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return running;
  }
};

// Files other programs leave are read only when they are small regular files; a FIFO in
// their place must not hold the caller.
TEST_F(Posix, ReadsSmallRegularFilesOnly) {
  put("small.json", "{}");
  // 4097 bytes is one over the 4096 limit passed below, so this file must be refused.
  put("big.json", std::string(4097, 'x'));
  // Opening a FIFO for reading blocks until a writer appears, so this test would hang if
  // read_small_file opened it before checking its type.
  ASSERT_EQ(::mkfifo(home("pipe.json").c_str(), 0600), 0);
  fs::create_directories(home_ / "folder.json");
  EXPECT_EQ(os.read_small_file(home("small.json"), 4096).value(), "{}");
  for (const char* name : {"big.json", "pipe.json", "folder.json", "missing.json"}) {
    EXPECT_FALSE(os.read_small_file(home(name), 4096).has_value()) << name;
  }
  // On this platform both queries are expected to give nothing: an empty stored variable even for
  // HOME, and no version for /bin/sh.
  EXPECT_TRUE(os.stored_environment_variable("HOME").empty());
  EXPECT_EQ(os.program_version("/bin/sh"), std::nullopt);
}

TEST_F(Posix, ResolvesLinkChainsAndDanglingLinks) {
  put("dotfiles/settings.json", "{}");
  fs::create_directories(home_ / ".claude");
  // A relative target resolves against the link's own folder, home_; .claude/settings.json then
  // reaches it through relay.json, a chain of two links.
  fs::create_symlink("dotfiles/settings.json", home_ / "relay.json");
  fs::create_symlink(home_ / "relay.json", home_ / ".claude/settings.json");
  fs::create_symlink("missing/target.json", home_ / "dangling.json");
  fs::create_symlink("loop-b", home_ / "loop-a");
  fs::create_symlink("loop-a", home_ / "loop-b");
  // Expected paths are built on the canonical home, so any link in the path to the home itself is
  // resolved, just as resolve_links must do.
  const std::string real_home = fs::canonical(home_).string();
  struct Case {
    std::string path;
    std::optional<std::string> resolved;
  };
  // A missing file resolves to itself, a dangling link to its missing target, and a two-link loop
  // to nullopt.
  const Case cases[] = {
      {home(".claude/settings.json"), real_home + "/dotfiles/settings.json"},
      {home("dotfiles/settings.json"), real_home + "/dotfiles/settings.json"},
      {home("not-there.json"), real_home + "/not-there.json"},
      {home("dangling.json"), real_home + "/missing/target.json"},
      {home("loop-a"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = os.resolve_links(c.path);
    // Both sides are normalized so that spellings such as "a/./b" do not make equal paths compare
    // unequal.
    if (resolved) resolved = fs::path(*resolved).lexically_normal().string();
    auto expected = c.resolved;
    if (expected) expected = fs::path(*expected).lexically_normal().string();
    EXPECT_EQ(resolved, expected) << c.path;
  }
  EXPECT_EQ(os.environment_variable("HOME"), home_.string());
  ::unsetenv("LARKSPAN_SURELY_UNSET");
  EXPECT_EQ(os.environment_variable("LARKSPAN_SURELY_UNSET"), std::nullopt);
}

TEST_F(Posix, KnownFolders) {
  EXPECT_EQ(os.name(), "linux");
  EXPECT_EQ(os.home_dir(), home_.string());
  // Without XDG_DATA_HOME the folder is home/.local/share; once XDG_DATA_HOME is set, it wins.
  EXPECT_EQ(os.local_app_data_dir(), home(".local/share"));
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(os.local_app_data_dir(), "/xdg/data");
  ::unsetenv("HOME");
  EXPECT_FALSE(os.home_dir().empty());  // from the password database
}

TEST_F(Posix, JoinAndSplit) {
  EXPECT_EQ(os.join("/home/me", ".codex/config.toml"), "/home/me/.codex/config.toml");
  // Joining onto "/" adds no second separator.
  EXPECT_EQ(os.join("/", "x"), "/x");
  EXPECT_EQ(os.split("/a/b.toml").folder, "/a");
  EXPECT_EQ(os.split("/a/b.toml").name, "b.toml");
  // Splitting a top-level file keeps "/" as its folder, while a bare name has an empty folder.
  EXPECT_EQ(os.split("/b").folder, "/");
  EXPECT_EQ(os.split("b").folder, "");
}

TEST_F(Posix, ErrorsCarryTheSystemTextAndCode) {
  auto missing = os.read_file(home("missing"));
  ASSERT_FALSE(missing.has_value());
  // The message is the system's error text followed by the errno value; ENOENT is 2 on Linux.
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST_F(Posix, PathSearchTakesTheFirstExecutableAndInterpretsNothing) {
  // bin_ comes first on PATH, but its tool lacks execute permission, so the search must pass it by
  // and take second/tool.
  fs::create_directories(root_ / "second");
  put_program(root_ / "second/tool");
  testing::write_file(bin_ / "tool", "not executable");
  ::setenv("PATH", (bin_.string() + ":" + (root_ / "second").string()).c_str(), 1);
  EXPECT_EQ(os.find_on_path("tool"), (root_ / "second/tool").string());
  // Names with glob, shell or separator characters, and the empty name, must be refused rather
  // than expanded; "../second/tool" would otherwise reach the program relative to bin_.
  for (const char* name : {"t*", "t?ol", "$(tool)", "tool;true", "../second/tool", ""}) {
    EXPECT_FALSE(os.find_on_path(name).has_value()) << name;
  }
}

TEST_F(Posix, PathSearchSkipsEntriesThatNameTheWorkingFolder) {
  // A program in the working folder, and in a folder named relative to it.
  const fs::path saved = fs::current_path();
  // root_ becomes the working folder, so tool and rel/tool are reachable through every relative or
  // empty PATH entry below.
  fs::current_path(root_);
  put_program(root_ / "tool");
  fs::create_directories(root_ / "rel");
  put_program(root_ / "rel/tool");
  const std::string absolute = (root_ / "second").string();
  fs::create_directories(absolute);
  // An empty entry, ".", and a relative entry all name the working folder; the absolute folder has
  // no tool at first, so every first lookup must fail.
  for (const std::string& path :
       {":" + absolute, absolute + ":", absolute + "::/nowhere", ".:" + absolute, "rel:" + absolute,
        "./rel:" + absolute, std::string(""), std::string("."), std::string("rel")}) {
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(os.find_on_path("tool").has_value()) << "PATH=" << path;
    // For PATHs that also list the absolute folder, a tool placed there must then be found, which
    // shows the skipped entries do not stop the search.
    if (path.find(absolute) == std::string::npos) continue;
    put_program(absolute + "/tool");
    EXPECT_EQ(os.find_on_path("tool"), absolute + "/tool") << "PATH=" << path;
    // Removed so the next PATH starts with no tool in the absolute folder again.
    fs::remove(absolute + "/tool");
  }
  fs::current_path(saved);
}

TEST_F(Posix, DetachedProgramsRunWithTheirArguments) {
  const fs::path marker = root_ / "marker";
  // The script writes its first argument into its second; "a b;$x" arrives intact only if the
  // arguments reach the program without a shell.
  testing::write_file(bin_ / "agent", "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  fs::permissions(bin_ / "agent", fs::perms::owner_all);
  ASSERT_TRUE(os.start_detached({(bin_ / "agent").string(), "a b;$x", marker.string()}));
  // The program runs detached, so the test polls for the marker; the size check avoids reading it
  // before echo has written.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  EXPECT_EQ(testing::read_file(marker), "a b;$x\n");
}

TEST_F(Posix, QuitEndsTheDesktopAppButNotACodexCliOfTheSameBinary) {
  // The same program under the desktop path and as a `codex` on PATH.
  fs::create_directories(home_ / ".local/bin");
  fs::copy_file("/bin/sleep", home_ / ".local/bin/codex-desktop");
  fs::copy_file("/bin/sleep", bin_ / "codex");
  // Both copies are byte-identical sleep binaries, so only their paths can tell the desktop app
  // from the CLI.
  pid_t desktop = spawn(home_ / ".local/bin/codex-desktop");
  pid_t cli = spawn(bin_ / "codex");
  // Right after fork, /proc/pid/exe still names the test binary; quitting before the exec would
  // find nothing to end.
  ASSERT_TRUE(eventually([&] {
    return fs::read_symlink("/proc/" + std::to_string(desktop) + "/exe") ==
           home_ / ".local/bin/codex-desktop";
  }));

  agents::quit_agents(os);
  EXPECT_TRUE(killed(desktop));
  // still_running also kills and reaps the CLI process.
  EXPECT_TRUE(still_running(cli)) << "the CLI must keep running";
}

TEST_F(Posix, OpenPathShowsOnlyFoldersInsideTheAgentsFolders) {
  // Records the folders it is asked to open instead of starting a file manager.
  testing::RecordingPlatform recorder;
  put(".codex/config.toml", "");
  put(".codex/run.desktop", "[Desktop Entry]\nExec=sh\n");
  put(".kimi/config.toml", "");
  put("dotfiles/claude/settings.json", "{}");
  put("other/secret", "");
  put("kimi-share/config.toml", "");
  fs::create_directories(home_ / ".codex/sessions");
  fs::create_directories(root_ / "elsewhere/secret");
  // .claude leads into dotfiles, escape leads from inside .codex out to other, and
  // outside-link.toml lies outside .codex but points into it.
  fs::create_symlink(home_ / "dotfiles/claude", home_ / ".claude");
  fs::create_symlink(home_ / "other", home_ / ".codex/escape");
  fs::create_symlink(home_ / ".codex/config.toml", home_ / "outside-link.toml");
  // An agent folder that leads out of the home is no agent folder.
  fs::create_symlink(root_ / "elsewhere", home_ / ".gemini");
  // KIMI_SHARE_DIR names one more agent folder, as the kimi-share case below relies on.
  testing::set_env("KIMI_SHARE_DIR", home("kimi-share"));
  const std::string real = fs::canonical(home_).string();

  // The canonical folder is what reaches the file manager; a file's own folder stands in for it.
  const testing::OpenFolderCase cases[] = {
      {home(".codex/config.toml"), real + "/.codex"},
      {home(".codex/run.desktop"), real + "/.codex"},
      {home(".codex"), real + "/.codex"},
      {home(".codex/sessions"), real + "/.codex/sessions"},
      {home(".codex/./config.toml"), real + "/.codex"},
      {home(".claude/settings.json"), real + "/dotfiles/claude"},
      {home("outside-link.toml"), real + "/.codex"},
      {home(".gemini/secret"), std::nullopt},
      {home(".gemini"), std::nullopt},
      {home("kimi-share/config.toml"), real + "/kimi-share"},
      {home(".codex/../other/secret"), std::nullopt},
      {home(".codex/escape/secret"), std::nullopt},
      {home(".codex/escape"), std::nullopt},
      {home(".codex/escape/.."), std::nullopt},  // the parent of the link's target: home
      {home(".codex/missing.toml"), std::nullopt},
      {home(".codexx"), std::nullopt},
      {home(""), std::nullopt},
      {"/etc/shadow", std::nullopt},
      {"/", std::nullopt},
  };
  // Runs each case through the recorder and checks the folder it opened, if any.
  testing::expect_open_folder(recorder, cases);

  // Nor is one that is the home itself, through a link or not.
  fs::create_symlink(home_, home_ / ".kimi-home");
  // A share folder that is the home itself, whether through a link or directly, must not make
  // other/secret openable.
  for (const std::string& share : {home(".kimi-home"), home("")}) {
    testing::set_env("KIMI_SHARE_DIR", share);
    recorder.opened_folders.clear();
    agents::open_folder(recorder, home("other/secret"));
    EXPECT_TRUE(recorder.opened_folders.empty()) << share;
  }
}

TEST_F(Posix, ConfigFoldersAreTheCatalogsThatExist) {
  put(".codex/config.toml", "");
  put(".gemini/settings.json", "{}");
  const std::string real = fs::canonical(home_).string();
  // Only .codex and .gemini exist, so only they are listed, in this order, under the canonical
  // home.
  EXPECT_EQ(agents::agent_config_folders(os),
            (std::vector<std::string>{real + "/.codex", real + "/.gemini"}));
}

TEST_F(Posix, QuitThroughALinkToASharedBinaryEndsOnlyWhatWasStartedFromTheLink) {
  // A private copy stands in for a shared runtime (an Electron that several apps use), so no
  // process of the machine's own binaries is ever at stake.
  fs::create_directories(root_ / "shared");
  fs::copy_file("/bin/sleep", root_ / "shared/electron");
  fs::create_directories(home_ / ".local/bin");
  const fs::path link = home_ / ".local/bin/codex-desktop";
  // The link makes /proc/pid/exe name the shared binary for all three processes below, so exe
  // alone cannot tell them apart.
  fs::create_symlink(root_ / "shared/electron", link);
  ::setenv("PATH", (home_ / ".local/bin").c_str(), 1);
  const pid_t by_path = spawn(link);
  // by_path's argv[0] is the link path, by_name's is the bare name, and unrelated's is the shared
  // binary's own path.
  const pid_t by_name = spawn(link, "codex-desktop");  // as a launcher finds it on PATH
  const pid_t unrelated = spawn(root_ / "shared/electron");
  for (pid_t pid : {by_path, by_name, unrelated}) {
    ASSERT_TRUE(eventually([&] {
      // The error_code overload returns an empty path instead of throwing when the process has not
      // yet exec'd.
      std::error_code error;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
             root_ / "shared/electron";
    }));
  }

  agents::quit_agents(os);
  // Both processes started through the link must end, and the one started from the shared binary
  // must not.
  for (pid_t pid : {by_path, by_name}) EXPECT_TRUE(killed(pid)) << pid;
  EXPECT_TRUE(still_running(unrelated)) << "another app of the shared binary";
}

TEST_F(Posix, SecretsRoundTripThroughAPrivateKeyFile) {
  // The trailing non-ASCII UTF-8 bytes show that sealing keeps arbitrary bytes.
  const std::string plain = "sk-secret \xE4\xB8\xAD";
  auto first = os.protect_secret(plain);
  auto second = os.protect_secret(plain);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value());
  // The sealed form begins with the "lkp1:" prefix and must not contain the plaintext.
  EXPECT_TRUE(first->starts_with("lkp1:"));
  EXPECT_EQ(first->find("sk-secret"), std::string::npos);
  EXPECT_NE(*first, *second);  // a fresh nonce each time
  EXPECT_EQ(os.unprotect_secret(*first).value(), plain);
  EXPECT_EQ(os.unprotect_secret(*second).value(), plain);

  const fs::path key = home_ / ".local/share/com.larkspan.desktop/credentials.key";
  // The key file must be readable and writable by its owner alone, which is 0600.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::string tampered = *first;
  // Changes one character near the end to 'A' or 'B', whichever differs, so the sealed value must
  // now fail to open.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  for (const std::string& bad :
       {tampered, std::string("lkp1:"), std::string("plain"), std::string("lkp1:!!!")}) {
    EXPECT_FALSE(os.unprotect_secret(bad).has_value()) << bad;
  }

  // Another user's key (here: a new key) cannot open it.
  fs::remove(key);
  // A new key is made in place of the removed one, and it cannot open a value sealed with the old
  // key.
  EXPECT_FALSE(os.unprotect_secret(*first).has_value());
}

TEST_F(Posix, ACredentialsKeyOthersCouldReplaceIsRefused) {
  // With umask 0, the 0700 and 0600 modes checked below can come only from modes that
  // protect_secret sets itself; the umask is restored at once.
  const mode_t saved = ::umask(0);
  auto sealed = os.protect_secret("sk-secret");
  ::umask(saved);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  const std::string folder = key_folder();
  const std::string key = folder + "/credentials.key";
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(key), 0600u);

  struct Case {
    std::string name;
    // mend undoes spoil, so each case starts from the private folder and key.
    std::function<bool()> spoil;  // false: this fixture cannot be made here
    std::function<void()> mend;
    std::string message;
  };
  const std::string untrusted = "the credentials key is not trusted: ";
  const Case cases[] = {
      {"a folder anyone may write", [&] { return ::chmod(folder.c_str(), 0777) == 0; },
       [&] { ::chmod(folder.c_str(), 0700); }, untrusted + "other users may change " + folder},
      {"a folder the group may write", [&] { return ::chmod(folder.c_str(), 0770) == 0; },
       [&] { ::chmod(folder.c_str(), 0700); }, untrusted + "other users may change " + folder},
      {"a key file anyone may write", [&] { return ::chmod(key.c_str(), 0666) == 0; },
       [&] { ::chmod(key.c_str(), 0600); }, untrusted + "other users may change " + key},
      {"another user's key file", [&] { return ::chown(key.c_str(), 65534, 65534) == 0; },
       [&] { (void)!::chown(key.c_str(), ::geteuid(), ::getegid()); },
       untrusted + key + " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.spoil()) continue;  // giving a file away needs root
    auto refused = os.unprotect_secret(*sealed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, c.message);
    auto not_sealed = os.protect_secret("other");
    // Sealing must also refuse to use a key that others could change.
    ASSERT_FALSE(not_sealed.has_value());
    EXPECT_EQ(not_sealed.error().message, c.message);
    c.mend();
    // The same sealed value opens once mended, which shows the refusal neither removed nor
    // replaced the key.
    EXPECT_EQ(os.unprotect_secret(*sealed).value(), "sk-secret");
  }
}

TEST_F(Posix, ACredentialsKeyOthersCouldReadIsReplacedByANewPrivateOne) {
  const std::string folder = key_folder();
  const std::string key = folder + "/credentials.key";
  // Each exposure grants read (and, for folders, search) to group or others but no write; write
  // exposures are the previous test's cases.
  const std::pair<std::string, mode_t> exposures[] = {
      {key, 0644}, {key, 0640}, {folder, 0755}, {folder, 0750}};
  for (const auto& [path, mode] : exposures) {
    SCOPED_TRACE(path + " " + std::to_string(mode));
    auto sealed = os.protect_secret("sk-secret");
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
    // The old key bytes are kept to show that sealing replaces the key.
    const std::string old_key = testing::read_file(key);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);

    // Not trusted: the page finds no session and signs in again.
    auto refused = os.unprotect_secret(*sealed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "the credentials key is not trusted: others may read " + path);

    // The new session is sealed with a new key, in a private file in a private folder.
    auto resealed = os.protect_secret("sk-new");
    ASSERT_TRUE(resealed.has_value()) << resealed.error().message;
    EXPECT_NE(testing::read_file(key), old_key);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(os.unprotect_secret(*resealed).value(), "sk-new");
    // A value sealed with the replaced key no longer opens.
    EXPECT_FALSE(os.unprotect_secret(*sealed).has_value());
  }
}

// Each step installs one more program and checks which one the agent resolves to then.
TEST_F(Posix, LinuxInstallsAreTriedInOrder) {
  struct Step {
    const char* agent;
    fs::path installed;
    std::string resolved;
  };
  // Programs accumulate across steps: claude on PATH beats ~/.local/bin/claude, the AppImage beats
  // ~/.local/bin/codex-desktop, and a codex on PATH changes nothing.
  const Step steps[] = {
      // Claude Code falls back to the user install.
      {"claude-cli", home_ / ".local/bin/claude", home(".local/bin/claude")},
      {"claude-cli", bin_ / "claude", (bin_ / "claude").string()},
      // The desktop candidates, in order.
      {"codex-desktop", home_ / ".local/bin/codex-desktop", home(".local/bin/codex-desktop")},
      {"codex-desktop", home_ / "Applications/Codex.AppImage", home("Applications/Codex.AppImage")},
      // A codex CLI on PATH is not the desktop app.
      {"codex-desktop", bin_ / "codex", home("Applications/Codex.AppImage")},
  };
  for (const auto& step : steps) {
    put_program(step.installed);
    EXPECT_EQ(agents::resolve_agent_paths(os, step.agent).executable_path, step.resolved)
        << step.agent << " after " << step.installed;
  }
}

TEST_F(Posix, QuitTargetsTheDesktopProgramPaths) {
  // Quitting aims at exactly the places where the desktop app may be installed.
  EXPECT_EQ(agents::quit_targets(os), agents::install_places(os, "codex-desktop"));
}

// ---- captured runs --------------------------------------------------------------------

CaptureRequest capture(const fs::path& program, std::vector<std::string> args = {}) {
  // argv[0] is the program path and the given arguments follow; the run starts in "/" with no
  // extra environment, a 30 s limit, and a cap of 1024 bytes per stream.
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return CaptureRequest{.argv = std::move(argv),
                        .working_folder = "/",
                        .environment = {},
                        .time_limit = std::chrono::seconds(30),
                        .max_output_bytes = 1024};
}

TEST_F(Posix, CapturedRunsKeepEachStreamTheExitCodeAndNothingOfOurs) {
  testing::write_file(bin_ / "prog",
                      "#!/bin/sh\necho \"out $1 $LARKSPAN_SET $HOME\"\necho err >&2\npwd\n"
                      "/bin/cat\n/bin/ls /proc/self/fd | /usr/bin/wc -l >&2\nexit 7\n");
  fs::permissions(bin_ / "prog", fs::perms::owner_all);
  CaptureRequest request = capture(bin_ / "prog", {"a b"});
  request.working_folder = root_.string();
  // The given variables reach the program, and HOME is overridden to /elsewhere.
  request.environment = {{"LARKSPAN_SET", "yes"}, {"HOME", "/elsewhere"}};
  const CancelFlag never;
  auto run = os.run_captured(request, never);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->end, CapturedRun::End::exited);
  EXPECT_EQ(run->exit_code, 7);
  // Holds only the echo and the pwd output; cat added nothing because standard input is empty.
  EXPECT_EQ(run->out, "out a b yes /elsewhere\n" + root_.string() + "\n");
  // Standard input is empty; only the three standard descriptors (and ls's own) are open.
  EXPECT_EQ(run->err, "err\n4\n");
  EXPECT_FALSE(run->out_cut || run->err_cut);

  auto missing = os.run_captured(capture(bin_ / "nothing"), never);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // A bare program name fails, even though prog exists in bin_.
  EXPECT_FALSE(os.run_captured(capture("prog"), never));
}

TEST_F(Posix, CapturedOutputKeepsTheStartOfTheAnswerAndTheEndOfTheLog) {
  testing::write_file(bin_ / "prog",
                      "#!/bin/sh\nfor s in 1 2; do printf HEAD; /usr/bin/head -c 300000 /dev/zero "
                      "| /usr/bin/tr '\\0' x; printf TAIL; done >&$1\n");
  fs::permissions(bin_ / "prog", fs::perms::owner_all);
  const CancelFlag never;
  for (const std::string stream : {"1", "2"}) {
    auto run = os.run_captured(capture(bin_ / "prog", {stream}), never);
    ASSERT_TRUE(run);
    const std::string& kept = stream == "1" ? run->out : run->err;
    // stdout keeps its first 1024 bytes, stderr keeps its last 1024, and each sets its cut flag.
    EXPECT_EQ(kept.size(), 1024u) << stream;
    EXPECT_EQ(stream == "1" ? run->out_cut : run->err_cut, true);
    if (stream == "1") {
      EXPECT_TRUE(kept.starts_with("HEADxxx"));
    } else {
      EXPECT_TRUE(kept.ends_with("xxxTAIL"));
    }
  }
}

TEST_F(Posix, ACancelEndsTheWholeTreeAtOnce) {
  testing::write_file(bin_ / "prog",
                      "#!/bin/sh\n/bin/sleep 300 &\necho $! > \"$1\"\n"
                      "exec /bin/sleep 300\n");
  fs::permissions(bin_ / "prog", fs::perms::owner_all);
  const fs::path pid_file = root_ / "pid";
  CancelFlag cancel;
  // The flag is raised only once the pid file is written, so the cancel lands while both sleeps
  // run.
  std::thread canceller([&] {
    eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
    cancel.raise();
  });
  auto run = os.run_captured(capture(bin_ / "prog", {pid_file.string()}), cancel);
  canceller.join();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, CapturedRun::End::cancelled);
  EXPECT_LT(run->duration, std::chrono::seconds(30));
  const pid_t child = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(eventually([&] {
    const std::string stat = testing::read_file("/proc/" + std::to_string(child) + "/stat");
    // Gone means the stat file is empty or the process state after ") " is Z; a zombie counts,
    // since its parent is not required to have reaped it yet.
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
}

TEST_F(Posix, TemporaryFoldersArePrivateAndTheirRemovalFollowsNoLink) {
  // TMPDIR points the new folder into root_, and it is unset again right away.
  testing::set_env("TMPDIR", root_.string());
  auto folder = os.create_temporary_folder();
  testing::unset_env("TMPDIR");
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(*folder).parent_path(), root_);
  // owner_all alone is 0700.
  EXPECT_EQ(fs::status(*folder).permissions(), fs::perms::owner_all);
  testing::write_file(root_ / "outside/keep", "mine");
  // A link inside the folder points at real files outside it; removing the tree must delete the
  // link, not the files it leads to.
  fs::create_directory_symlink(root_ / "outside", fs::path(*folder) / "link");
  testing::write_file(fs::path(*folder) / "sub/file", "x");
  ASSERT_TRUE(os.remove_tree(*folder));
  EXPECT_FALSE(fs::exists(*folder));
  EXPECT_EQ(testing::read_file(root_ / "outside/keep"), "mine");
}

TEST_F(Posix, Sha256) {
  // The well-known SHA-256 digest of "abc".
  EXPECT_EQ(os.sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace larkspan::platform
