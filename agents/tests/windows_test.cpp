// What differs on Windows: separators and path texts, the Windows catalog tables, the PATH +
// PATHEXT search, UTF-16 names, image-name process ending, command-line quoting, DPAPI and
// the system's error texts.

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "agents/catalog/catalog.h"
#include "agents/catalog/detect.h"
#include "agents/connect/backup.h"
#include "agents/connect/restore.h"
#include "agents/connect/writers.h"
#include "agents/platform/platform.h"
#include "agents/platform/windows_text.h"
#include "agents/tests/test_support.h"
#include "agents/tries/process.h"
#include "agents/tries/try_agent.h"

namespace larkspan::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempHome;

// Closes a Win32 handle and skips both failure values. CreateToolhelp32Snapshot and CreateFileW
// fail with INVALID_HANDLE_VALUE while OpenProcess fails with null, and unique_ptr still calls its
// deleter for INVALID_HANDLE_VALUE, which is not null.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Frees the array from CommandLineToArgvW, which must be released with LocalFree.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// Image names of the running processes.
std::vector<std::wstring> running_images() {
  std::vector<std::wstring> images;
  // If the snapshot fails the list stays empty, and is_running then reports nothing running.
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return images;
  PROCESSENTRY32W entry{};
  // dwSize must hold the entry's size before Process32FirstW, or the walk fails at once.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    images.emplace_back(entry.szExeFile);
  }
  return images;
}

// Whether a process of that image name runs, compared without regard to letter case.
bool is_running(std::wstring_view image) {
  // Each call takes a fresh snapshot, so a process that has just ended is no longer counted.
  for (const auto& running : running_images()) {
    // With TRUE, CompareStringOrdinal ignores letter case, so cOdEx.exe matches Codex.exe, while
    // codex-cli.exe, a different name, does not.
    if (::CompareStringOrdinal(running.data(), static_cast<int>(running.size()), image.data(),
                               static_cast<int>(image.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

// Polls every 10 ms for 500 tries, about five seconds, then checks once more, so a condition
// reached during the last sleep still counts.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The helper executable sits next to the running test binary, whose path GetModuleFileNameW gives;
// tests copy it under other names to play an agent.
fs::path helper_program() {
  std::wstring self(MAX_PATH, L'\0');
  DWORD length = ::GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  // GetModuleFileNameW returns the number of characters it wrote, so the buffer is cut down to the
  // path itself.
  self.resize(length);
  return fs::path(self).parent_path() / "larkspan_agents_test_helper.exe";
}

// Parses a command line back into arguments with CommandLineToArgvW, so the quoting tests can
// check that windows_command_line round-trips.
std::vector<std::wstring> split_again(const std::wstring& command_line) {
  int count = 0;
  std::unique_ptr<void, LocalFreeDeleter> args(::CommandLineToArgvW(command_line.c_str(), &count));
  auto** argv = static_cast<wchar_t**>(args.get());
  std::vector<std::wstring> out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  return out;
}

// Each test gets the fresh temp home from TempHome; os makes real system calls, while recording is
// used wherever agent code must see the temp home.
class Windows : public TempHome {
 protected:
  // The real platform reports the user's own known folders, not the temp home.
  Platform& os = system_platform();
  testing::RecordingPlatform recording;  // the temp home as the profile, a fixed clock

  std::string local_app_data() { return recording.local_app_data_dir(); }
};

// The real folders must exist and differ from the temp home, which shows they come from the
// known-folder lookup and not from HOME.
TEST_F(Windows, Identity) {
  EXPECT_EQ(os.name(), "win32");
  EXPECT_EQ(os.kind(), OsKind::windows);
  // The known folders of this user, whatever the environment says.
  EXPECT_TRUE(os.exists(os.home_dir())) << os.home_dir();
  EXPECT_TRUE(os.exists(os.local_app_data_dir())) << os.local_app_data_dir();
  EXPECT_NE(os.home_dir(), home_.string());
}

TEST_F(Windows, JoinAndSplit) {
  // join adds a backslash only when the base does not already end in a separator, and it keeps the
  // separators inside relative as they are, which yields mixed paths like
  // C:\Users\me\.codex/config.toml.
  const std::tuple<std::string, std::string, std::string> joins[] = {
      {"C:\\Users\\me", ".codex/config.toml", "C:\\Users\\me\\.codex/config.toml"},
      {"C:\\", "x", "C:\\x"},
      {"C:/a/", "b", "C:/a/b"},
      {"C:\\Users\\me", ".local/bin/claude.exe", "C:\\Users\\me\\.local/bin/claude.exe"},
  };
  for (const auto& [base, relative, joined] : joins) EXPECT_EQ(os.join(base, relative), joined);

  const std::tuple<std::string, std::string, std::string> splits[] = {
      {"C:\\Users\\me\\.codex/config.toml", "C:\\Users\\me\\.codex", "config.toml"},
      {"C:\\Users\\me\\x.json", "C:\\Users\\me", "x.json"},
      {"a/b\\c", "a/b", "c"},
      {"C:\\x", "C:\\", "x"},
      {"\\x", "\\", "x"},
      {"x", "", "x"},
  };
  for (const auto& [path, folder, name] : splits) {
    EXPECT_EQ(os.split(path).folder, folder) << path;
    EXPECT_EQ(os.split(path).name, name) << path;
  }
}

// Reported paths put the platform's backslash after the profile folder. The backup path is joined
// from the split folder and the new name, so its separators are all backslashes, and the fixed
// clock 1700000000 appears in its name.
TEST_F(Windows, PathTextsUseABackslashAfterTheProfile) {
  const std::string profile = home_.string();
  put(".codex/config.toml", "model = \"mine\"\n");
  auto record = agents::install(recording, {.agent_id = "codex-desktop",
                                            .model_api_base_url = "https://gw.test",
                                            .api_key = "k",
                                            .model = "m"});
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ((*record)["configPath"], profile + "\\.codex/config.toml");
  EXPECT_EQ((*record)["backupPath"], profile + "\\.codex\\config.toml.bak.1700000000.larkspan");
  EXPECT_EQ(agents::detect(recording, "codex-cli", "k", "")["configPath"],
            profile + "\\.codex/config.toml");
  // Restoring the native setup brings the backed-up file back, which is why the original content
  // reappears.
  auto restored = agents::restore(recording, "native", "https://gw.test");
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ((*restored)["restoredFrom"], profile + "\\.codex\\config.toml.bak.1700000000.larkspan");
  EXPECT_EQ(get(".codex/config.toml"), "model = \"mine\"\n");
}

// Windows keeps only a read-only attribute, so every mode maps to one of two values: 0666 when
// writable, 0444 when read-only.
TEST_F(Windows, ModesAreTheReadOnlyAttribute) {
  put("a.json", "x");
  const std::string file = home("a.json");
  auto status = os.file_status(file);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ((*status)->mode, 0666u);
  EXPECT_EQ((*status)->size, 1u);
  ASSERT_TRUE(os.set_file_mode(file, 0444).has_value());
  EXPECT_EQ((*os.file_status(file))->mode, 0444u);
  EXPECT_TRUE((::GetFileAttributesW(fs::path(file).wstring().c_str()) & FILE_ATTRIBUTE_READONLY) !=
              0);
  // Setting 0600 clears read-only, and the mode reads back as 0666, not as the value given.
  ASSERT_TRUE(os.set_file_mode(file, 0600).has_value());
  EXPECT_EQ((*os.file_status(file))->mode, 0666u);
  // A missing file, or a file in a missing folder, is a successful lookup with no status, not an
  // error.
  EXPECT_FALSE(os.file_status(home("missing.json"))->has_value());
  EXPECT_FALSE(os.file_status(home("missing/x.json"))->has_value());

  // A taken name is refused, and nothing moves.
  put("b.json", "y");
  // The move returns false, not an error, when the target name is taken, and returns true once it
  // has moved the file.
  EXPECT_EQ(os.move_to_new_name(file, home("b.json")).value(), false);
  EXPECT_EQ(get("b.json"), "y");
  EXPECT_EQ(os.move_to_new_name(file, home("c.json")).value(), true);
  EXPECT_EQ(get("c.json"), "x");
}

TEST_F(Windows, ClaudeCodeFallsBackToTheUserInstallOfClaudeExe) {
  testing::write_file(home_ / ".local/bin/claude", "");  // not what Windows runs
  EXPECT_FALSE(agents::resolve_agent_paths(recording, "claude-cli").executable_path);
  put_program(home_ / ".local/bin/claude.exe");
  EXPECT_EQ(agents::resolve_agent_paths(recording, "claude-cli").executable_path,
            home_.string() + "\\.local/bin/claude.exe");
  // put_program adds .exe here, so the path made is bin_\claude.exe.
  const fs::path on_path = put_program(bin_ / "claude");
  EXPECT_EQ(agents::resolve_agent_paths(recording, "claude-cli").executable_path, on_path.string());
}

// The codex-desktop candidates under local app data are tried in list order, and the first one
// that exists wins.
TEST_F(Windows, DesktopCandidatesAreTriedInOrder) {
  const std::string base = local_app_data();
  EXPECT_EQ(agents::install_places(recording, "codex-desktop"),
            (std::vector<std::string>{
                base + "\\Programs/Codex/Codex.exe", base + "\\Programs/codex/Codex.exe",
                base + "\\Microsoft/WindowsApps/Codex.exe", base + "\\OpenAI/Codex/Codex.exe"}));
  EXPECT_EQ(agents::quit_targets(recording), std::vector<std::string>{"Codex.exe"});

  auto codex = [&] { return agents::resolve_agent_paths(recording, "codex-desktop"); };
  EXPECT_FALSE(codex().executable_path);
  // The config path is known even when no executable is found.
  EXPECT_EQ(codex().config_path, home(".codex/config.toml"));
  // Installed later in the list first, so that each step must move to an earlier candidate.
  for (const char* relative : {"OpenAI/Codex/Codex.exe", "Microsoft/WindowsApps/Codex.exe"}) {
    put_program(base + "\\" + relative);
    EXPECT_EQ(codex().executable_path, base + "\\" + relative);
  }
  // Letter case does not tell files apart here, so the first candidate already matches.
  put_program(base + "\\Programs/codex/Codex.exe");
  // On a case-insensitive file system, creating Programs/codex/Codex.exe also makes the first
  // candidate exist, and the result is reported in that candidate's spelling.
  EXPECT_EQ(codex().executable_path, base + "\\Programs/Codex/Codex.exe");
  EXPECT_TRUE(codex().is_desktop);

  // Claude desktop works the same way: Programs/Claude/Claude.exe replaces
  // AnthropicClaude/claude.exe once present, so it comes earlier in its list.
  put_program(base + "\\AnthropicClaude/claude.exe");
  EXPECT_EQ(agents::resolve_agent_paths(recording, "claude-desktop").executable_path,
            base + "\\AnthropicClaude/claude.exe");
  put_program(base + "\\Programs/Claude/Claude.exe");
  EXPECT_EQ(agents::resolve_agent_paths(recording, "claude-desktop").executable_path,
            base + "\\Programs/Claude/Claude.exe");
}

TEST_F(Windows, PathSearchFollowsPathextAndInterpretsNothing) {
  const fs::path second = root_ / "second";
  for (const fs::path& file : {bin_ / "tool.cmd", bin_ / "tool.exe", second / "tool.com",
                               second / "solo.bat", bin_ / "plain", bin_ / "t&x.exe"}) {
    testing::write_file(file, "");
  }
  // A folder whose name ends in .exe checks that only files count as programs.
  fs::create_directories(bin_ / "folder.exe");
  const std::string first = bin_.string();
  // PATH holds an empty entry between the two folders, and the second folder is in quotes, which
  // the search must strip.
  testing::set_env("PATH", first + ";;\"" + second.string() + "\"");

  // What Windows sets PATHEXT to.
  const char* const standard = ".COM;.EXE;.BAT;.CMD";
  // found is the expected full path, in the letter case the file was stored with, not the case of
  // the request.
  struct Case {
    const char* pathext;  // nullptr: not set
    const char* name;
    std::string found;  // empty: none
  };
  // The first case shows the order: every extension is tried in one folder before the search moves
  // to the next folder, and within a folder the PATHEXT order decides, so .EXE beats .CMD under
  // the standard list but .CMD wins under .CMD;.EXE.
  const Case cases[] = {
      {standard, "tool", first + "\\tool.exe"},  // folders first, then extensions
      {".CMD;.EXE", "tool", first + "\\tool.cmd"},
      {".com;.exe", "TOOL", first + "\\tool.exe"},         // the stored letter case
      {standard, "tool.cmd", first + "\\tool.cmd"},        // an extension of its own
      {standard, "solo", second.string() + "\\solo.bat"},  // quoted PATH entry
      {".EXE", "solo", ""},
      {nullptr, "solo", second.string() + "\\solo.bat"},
      {standard, "plain", ""},                 // no extension: not a program
      {standard, "folder", ""},                // a folder is not a program
      {standard, "t&x", first + "\\t&x.exe"},  // literal, not a command separator
      {standard, "t*", ""},
      {standard, "to?l", ""},
      {standard, "to<l", ""},
      {standard, "..\\bin\\tool", ""},
      {standard, "C:tool", ""},
      {standard, "%PATH%", ""},
      {standard, "", ""},
      {".*;.EXE", "plain", ""},  // a pattern in PATHEXT is ignored too
  };
  // PATHEXT is set or removed for each case; with it unset the search still finds .bat files, as
  // the unset solo case shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with PATHEXT " + (c.pathext ? c.pathext : "unset"));
    if (c.pathext != nullptr) {
      testing::set_env("PATHEXT", c.pathext);
    } else {
      testing::unset_env("PATHEXT");
    }
    auto found = os.find_on_path(c.name);
    if (c.found.empty()) {
      EXPECT_FALSE(found.has_value()) << *found;
    } else {
      EXPECT_EQ(found, c.found);
    }
  }
}

TEST_F(Windows, PathSearchSkipsEntriesThatNameTheWorkingFolder) {
  // A program in the working folder, and in a folder named relative to it.
  const fs::path saved = fs::current_path();
  // The working folder becomes root_, so the relative entries point at root_ and root_/rel.
  fs::current_path(root_);
  testing::write_file(root_ / "tool.exe", "");
  testing::write_file(root_ / "rel/tool.exe", "");
  const std::string absolute = (root_ / "second").string();
  testing::set_env("PATHEXT", ".EXE");
  // Rooted on the current drive only (\x), and relative to a drive's own folder (C:x).
  const std::string drive_relative = absolute.substr(0, 2) + "rel";
  for (const std::string& path :
       {";" + absolute, ".;" + absolute, "rel;" + absolute, ".\\rel;" + absolute,
        drive_relative + ";" + absolute, "\\" + root_.relative_path().string() + ";" + absolute}) {
    testing::set_env("PATH", path);
    EXPECT_FALSE(os.find_on_path("tool").has_value()) << "PATH=" << path;
    testing::write_file(absolute + "\\tool.exe", "");
    EXPECT_EQ(os.find_on_path("tool"), absolute + "\\tool.exe") << "PATH=" << path;
    // Removed again so the next PATH starts with nothing to find.
    fs::remove(absolute + "\\tool.exe");
  }
  // Restored so that later tests run in the folder they started in.
  fs::current_path(saved);
}

// windows_to_utf8 turns valid UTF-16 text and surrogate pairs into their UTF-8 bytes. Each lone
// high or low surrogate, including a low surrogate before a high one, becomes one replacement
// character instead of causing a failure.
TEST(WindowsText, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"plain", "plain"},
      {L"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::wstring{L'a', wchar_t{0xD800}, L'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {std::wstring{L'a', wchar_t{0xDC00}}, "a\xEF\xBF\xBD"},
      {std::wstring{wchar_t{0xDE00}, wchar_t{0xD83D}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::wstring{wchar_t{0xD83D}}, "\xEF\xBF\xBD"},
  };
  for (const auto& [wide, utf8] : cases) EXPECT_EQ(windows_to_utf8(wide), utf8);
}

// Names listed from a folder go through the same conversion, so a name holding a lone surrogate
// comes back with a replacement character.
TEST_F(Windows, AnUnpairedSurrogateInAFileNameBecomesTheReplacementCharacter) {
  auto create = [&](const std::wstring& name) {
    // CREATE_NEW fails if the name exists, so each name is created once in the empty temp home.
    Handle file(::CreateFileW((home_.wstring() + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.get() != INVALID_HANDLE_VALUE;
  };
  ASSERT_TRUE(create(L"pair\U0001F600.toml"));
  std::vector<std::string> expected = {"pair\xF0\x9F\x98\x80.toml"};
  // Some file systems refuse a lone surrogate in a name. In that case only the valid name is
  // expected, and the test is skipped after the listing check.
  const bool unpaired = create(std::wstring(L"half") + wchar_t{0xD800} + L"pair.toml");
  // It goes in front because the listing is sorted and half sorts before pair.
  if (unpaired) expected.insert(expected.begin(), "half\xEF\xBF\xBDpair.toml");

  auto names = os.list_directory(home_.string());
  ASSERT_TRUE(names.has_value()) << names.error().message;
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, expected);
  if (!unpaired) GTEST_SKIP() << "this file system cannot hold an unpaired surrogate in a name";
}

// The program is always quoted, and an argument is quoted only if it is empty or holds a blank or
// tab. Quotes are escaped, and backslashes are doubled only where a quote follows them. Each line
// must split back into the same two arguments.
TEST_F(Windows, CommandLineQuoting) {
  const std::wstring program = L"C:\\Program Files\\Agent\\agent.exe";
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"C:\\dir\\", L"C:\\dir\\"},              // no quoting needed: backslashes literal
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},  // doubled before the closing quote
      {L"a\\\"b", L"\"a\\\\\\\"b\""},            // backslash then quote
      {L"a\\\\b", L"a\\\\b"},
      {L"&|<>^%!()", L"&|<>^%!()"},  // nothing special outside cmd
      {L"\u4e2d \u6587", L"\"\u4e2d \u6587\""},
  };
  for (const auto& [arg, quoted] : cases) {
    const std::wstring line = windows_command_line({program, arg});
    EXPECT_EQ(line, L"\"" + program + L"\" " + quoted);
    EXPECT_EQ(split_again(line), (std::vector<std::wstring>{program, arg}));
  }
  // Several arguments together, including an empty one and one ending in a backslash and a quote,
  // must keep their boundaries.
  const std::vector<std::wstring> several = {program, L"a b", L"", L"c\\\"", L"d"};
  EXPECT_EQ(split_again(windows_command_line(several)), several);
}

// The helper, copied as agent.exe, writes each argument after the output path on its own line, so
// the file shows exactly what arrived. The cases include blanks, quotes, a trailing backslash, an
// empty argument and shell characters.
TEST_F(Windows, DetachedProgramsReceiveTheirArgumentsUnchanged) {
  const fs::path agent = bin_ / "agent.exe";
  fs::copy_file(helper_program(), agent);
  const fs::path out = root_ / "args.txt";
  const std::vector<std::string> args = {"a b", "say \"hi\"", "C:\\dir\\", "", "x&y|z", "%PATH%"};
  std::vector<std::string> argv = {agent.string(), "args", out.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(os.start_detached(argv));
  // start_detached does not wait for the program, so the test polls for the output file.
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(testing::read_file(out), expected);

  // Found on PATH when named without a folder.
  ASSERT_TRUE(os.start_detached({"agent", "args", (root_ / "second.txt").string(), "ok"}));
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "second.txt"); }));
  EXPECT_EQ(testing::read_file(root_ / "second.txt"), "ok\n");
}

// Batch files are refused with or without arguments, including one in a folder whose name holds &,
// and an unknown name or a quoted name is refused as well.
TEST_F(Windows, BatchFilesAreNeverHandedArguments) {
  testing::write_file(bin_ / "run.cmd", "@echo off\r\n");
  testing::write_file(root_ / "a&b" / "run.bat", "@echo off\r\n");
  EXPECT_FALSE(os.start_detached({(bin_ / "run.cmd").string(), "x"}));
  EXPECT_FALSE(os.start_detached({(root_ / "a&b" / "run.bat").string()}));
  EXPECT_FALSE(os.start_detached({"missing-program"}));
  EXPECT_FALSE(os.start_detached({"\"quoted\""}));
}

// A stub Claude Code that starts a child, and one that asks to break away from the job, then
// answers or never does: neither child outlives the try.
TEST_F(Windows, ATryEndsTheStubAgentWithEveryChildItStarted) {
  // The stub is the helper copied as claude.exe onto PATH, so installing and trying claude-cli
  // runs it.
  fs::copy_file(helper_program(), bin_ / "claude.exe");
  const std::string service = "http://127.0.0.1:9";
  const std::string key = "sk-larkspan-" + std::string(32, 'k');
  ASSERT_TRUE(agents::install(
      os,
      agents::InstallRequest{
          .agent_id = "claude-cli", .model_api_base_url = service, .api_key = key, .model = "m"}));
  const fs::path log = root_ / "stub";
  const std::string result = R"({"type":"result","is_error":false,"result":"ready"})";
  // The test runs twice. With no answer, the try must stop at the 1000 ms limit with reason
  // timed_out; with the result line, it must succeed with a null reason. Both runs must end every
  // child.
  for (const std::string& answer : {std::string(), result}) {
    SCOPED_TRACE(answer.empty() ? "never answers" : "answers");
    // Pid files from the previous run are removed first so they cannot be taken for this run's
    // children.
    for (const char* suffix : {"", ".child", ".breakaway", ".breakaway-refused"}) {
      fs::remove(log.string() + suffix);
    }
    // STUB_LOG tells the stub where to write its own pid and its children's pids, each file named
    // with the base path plus a suffix.
    testing::set_env("STUB_LOG", log.string());
    // Time for Wine to start the children of one that answers.
    testing::set_env("LARKSPAN_TRY_TIME_LIMIT_MS", answer.empty() ? "1000" : "30000");
    if (!answer.empty()) testing::set_env("STUB_ANSWER", answer);
    const auto started = std::chrono::steady_clock::now();
    auto tried =
        agents::try_agent(os, agents::with_site_url(agents::default_settings(), service),
                          agents::TryRequest{.agent_id = "claude-cli", .api_key = key}, nullptr);
    // These are unset at once so that the next run and later tests do not inherit them.
    testing::unset_env("STUB_LOG");
    testing::unset_env("STUB_ANSWER");
    testing::unset_env("LARKSPAN_TRY_TIME_LIMIT_MS");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // hang guard
    ASSERT_TRUE(tried) << tried.error().message;
    EXPECT_EQ((*tried)["reason"], answer.empty() ? json("timed_out") : json()) << tried->dump();
    // A pid counts as running if it opens and its handle is not yet signaled; a pid that no longer
    // opens counts as ended.
    const auto running = [](const fs::path& file) {
      const auto pid = static_cast<DWORD>(std::stoul(testing::read_file(file)));
      Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
      return process != nullptr && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0;
    };
    ASSERT_TRUE(fs::exists(log.string() + ".child"));
    // The children note their ids on their own time; a refused breakaway never starts.
    eventually([&] {
      return fs::exists(log.string() + ".breakaway") ||
             fs::exists(log.string() + ".breakaway-refused");
    });
    // The wait above is not asserted because the breakaway child may be refused or may not record
    // itself in time, so only the pid files that exist are checked.
    for (const char* suffix : {"", ".child", ".breakaway"}) {
      const fs::path file = log.string() + suffix;
      if (fs::exists(file)) {
        EXPECT_FALSE(running(file)) << file.string();
      }
    }
  }
}

// The test is skipped when a real Codex runs, because quit_agents would end it too. The stub runs
// as cOdEx.exe and must be ended by the case-blind name match, while codex-cli.exe, a different
// image name, survives.
TEST_F(Windows, QuitEndsCodexByImageNameInAnyLetterCase) {
  if (is_running(L"Codex.exe")) {
    GTEST_SKIP() << "a Codex is running on this machine; the test will not end it";
  }
  const fs::path codex = bin_ / "cOdEx.exe";
  const fs::path other = bin_ / "codex-cli.exe";
  fs::copy_file(helper_program(), codex);
  fs::copy_file(helper_program(), other);
  ASSERT_TRUE(os.start_detached({codex.string(), "sleep", "60"}));
  ASSERT_TRUE(os.start_detached({other.string(), "sleep", "60"}));
  ASSERT_TRUE(eventually([] { return is_running(L"cOdEx.exe"); }));
  ASSERT_TRUE(eventually([] { return is_running(L"codex-cli.exe"); }));

  agents::quit_agents(os);
  // Gone once quit returns, without waiting here.
  EXPECT_FALSE(is_running(L"Codex.exe"));
  EXPECT_TRUE(is_running(L"codex-cli.exe"));

  // terminate_processes also matches image names in any letter case.
  os.terminate_processes({"CODEX-CLI.EXE"});
  EXPECT_FALSE(is_running(L"codex-cli.exe"));
}

// open_folder accepts only drive paths inside the agents' folders and opens the folder that holds
// a given file. Every other path is refused, and nothing opens.
TEST_F(Windows, OpenPathTakesOnlyDrivePathsInsideTheAgentsFolders) {
  put(".codex/config.toml", "");
  put("other/secret.txt", "");
  auto backslashes = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  // home() may mix separators, so inside and folder are turned into backslash paths to match what
  // opens.
  const std::string inside = backslashes(home(".codex/config.toml"));
  const std::string folder = backslashes(home(".codex"));  // what opens for a file in it
  std::string forward = inside;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const testing::OpenFolderCase cases[] = {
      {home(".codex/config.toml"), folder},
      {forward, folder},
      {backslashes(home(".codex\\.\\config.toml")), folder},
      {folder, folder},
      {backslashes(home(".codex/../other/secret.txt")), std::nullopt},
      {"\\\\?\\" + inside, std::nullopt},
      {"\\\\.\\" + inside, std::nullopt},
      {inside + ":hidden", std::nullopt},
      {inside.substr(0, 2) + "config.toml", std::nullopt},  // "C:config.toml", drive-relative
      {"\\" + inside.substr(3), std::nullopt},              // rooted, but on no drive
  };
  testing::expect_open_folder(recording, cases);
}

// protect_secret seals text with DPAPI into a printable value that starts with lkp1: and no longer
// contains the plain text. unprotect_secret must return the exact bytes, non-ASCII ones included.
TEST_F(Windows, SecretsRoundTripThroughDpapi) {
  const std::string plain = "sk-secret \xE4\xB8\xAD";
  auto sealed = os.protect_secret(plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  EXPECT_TRUE(sealed->starts_with("lkp1:"));
  EXPECT_EQ(sealed->find("sk-secret"), std::string::npos);
  auto opened = os.unprotect_secret(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(*opened, plain);

  std::string tampered = *sealed;
  // Inside the encrypted part and its signature, near the end.
  const std::size_t at = tampered.size() - 8;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  // Every malformed form gets the same message: a tampered value, nothing after the prefix, no
  // prefix, undecodable characters, a truncated value, and a value shifted by a blank.
  for (const std::string& bad :
       {tampered, std::string("lkp1:"), std::string("plain"), std::string("lkp1:!!!"),
        "lkp1:" + sealed->substr(5, 20), "lkp1: " + sealed->substr(5)}) {
    auto refused = os.unprotect_secret(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message, "the protected value cannot be read");
  }
}

// A failed read's message is the system's text for the error followed by its code in parentheses;
// 2 and 3 are the Win32 codes for file not found and path not found.
TEST_F(Windows, ErrorsCarryTheSystemTextAndCode) {
  // The system's own sentences; Wine words them differently from Windows.
  struct Case {
    std::string path;
    std::vector<std::string> texts;
    int code;
  };
  const Case cases[] = {
      {home("missing.json"), {"The system cannot find the file specified.", "File not found."}, 2},
      {home("missing/x.json"),
       {"The system cannot find the path specified.", "Path not found."},
       3},
  };
  for (const auto& c : cases) {
    auto missing = os.read_file(c.path);
    ASSERT_FALSE(missing.has_value());
    // The suffix is checked and stripped first, so the remaining text can be compared with either
    // accepted wording.
    const std::string suffix = " (os error " + std::to_string(c.code) + ")";
    const std::string& message = missing.error().message;
    ASSERT_TRUE(message.ends_with(suffix)) << message;
    const std::string text = message.substr(0, message.size() - suffix.size());
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), text), c.texts.end()) << message;
  }
}

// The expected values are the well-known SHA-256 digests of abc and of empty input, in lower-case
// hex.
TEST_F(Windows, Sha256) {
  EXPECT_EQ(os.sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(os.sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A VS_VERSIONINFO block as resource compilers lay it out, with only the fixed part.
std::string version_block(std::uint32_t product_ms, std::uint32_t product_ls,
                          std::uint32_t signature = 0xFEEF04BD,
                          std::wstring_view key = L"VS_VERSION_INFO") {
  // Builds the little-endian bytes of a version resource: a header, the key in UTF-16 with its
  // terminator, padding to a four-byte boundary, and then the fixed part.
  std::string block;
  auto word = [&](unsigned value) {
    block += static_cast<char>(value & 0xFF);
    block += static_cast<char>((value >> 8) & 0xFF);
  };
  auto dword = [&](std::uint32_t value) {
    word(value & 0xFFFF);
    word(value >> 16);
  };
  // The three header words: the total length, filled in at the end; 52, the size of the fixed
  // part; and type 0 for binary data.
  word(0);  // length, set below
  word(52);
  word(0);
  for (wchar_t c : key) word(static_cast<unsigned>(c));
  word(0);
  while (block.size() % 4 != 0) block += '\0';
  // With the default key, the header and key take 38 bytes, padded to 40. Thirteen dwords follow:
  // signature, structure version, file version, product version and seven zeroed fields, 52 bytes
  // in all, which makes 92 bytes.
  dword(signature);
  dword(0x00010000);
  dword(0x00090008);  // file version 9.8.7.6: the product version is the one reported
  dword(0x00070006);
  dword(product_ms);
  dword(product_ls);
  for (int i = 0; i < 7; ++i) dword(0);
  // The total length goes into the first word once the size is known.
  block[0] = static_cast<char>(block.size() & 0xFF);
  block[1] = static_cast<char>(block.size() >> 8);
  return block;
}

// The product version's words give the parts: 0x00010002 and 0x00030000 read as 1, 2, 3, 0 and
// print as 1.2.3, with the zero fourth part dropped, while 0x001A0000 and 0x01590004 give
// 26.0.345.4. A wrong signature, a wrong key, a short block or a length beyond the data gives no
// version.
TEST(WindowsVersionResource, ReadsTheProductVersion) {
  struct Case {
    const char* name;
    std::string block;
    std::optional<std::string> version;
  };
  // Setting the length's low byte to 0xFF claims 255 bytes in a 92-byte block.
  std::string too_long = version_block(0x00010002, 0x00030000);
  too_long[0] = static_cast<char>(0xFF);
  const Case cases[] = {
      {"three parts", version_block(0x00010002, 0x00030000), "1.2.3"},
      {"four parts", version_block(0x001A0000, 0x01590004), "26.0.345.4"},
      {"another signature", version_block(0x00010002, 0x00030000, 0xDEADBEEF), std::nullopt},
      {"another key", version_block(0x00010002, 0x00030000, 0xFEEF04BD, L"VS_VERSION_INFX"),
       std::nullopt},
      {"cut short", version_block(0x00010002, 0x00030000).substr(0, 60), std::nullopt},
      {"a length beyond the block", too_long, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_resource_version(c.block), c.version) << c.name;
}

// A file with no version resource and a missing file both give no version rather than an error.
TEST_F(Windows, ProgramsWithoutAVersionResourceHaveNoVersion) {
  EXPECT_EQ(os.program_version(put_program(home_ / "stub").string()), std::nullopt);
  EXPECT_EQ(os.program_version(home("missing.exe")), std::nullopt);
}

// The variable is written under HKEY_CURRENT_USER\Environment, with its name made unique by the
// process id; the size passed is in bytes and includes the terminating null.
TEST_F(Windows, StoredVariablesComeFromTheUsersRegistryKey) {
  const std::wstring name = L"LARKSPAN_TEST_" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring value = L"https://elsewhere.test/\u00e9";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", name.c_str(), REG_SZ,
                              value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  // The value is deleted before any assertion, so a failing check cannot leave it behind in the
  // registry.
  auto found = os.stored_environment_variable(windows_to_utf8(name));
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name.c_str());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source, "HKEY_CURRENT_USER\\Environment");
  // The REG_SZ text stored in UTF-16 comes back as UTF-8.
  EXPECT_EQ(found[0].value, "https://elsewhere.test/\xC3\xA9");
  // After the delete the lookup finds nothing, so the value is read from the registry on each
  // call.
  EXPECT_TRUE(os.stored_environment_variable(windows_to_utf8(name)).empty());
}

}  // namespace
}  // namespace larkspan::platform
