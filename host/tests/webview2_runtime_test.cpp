/*
 * Checks how the host picks a WebView2 runtime: search_order turns the channel override variables
 * into a channel order, compare_versions and usable_version judge version text, and choose_runtime
 * combines Overrides, a list of Registration entries and a Machine into the chosen runtime or an
 * error message. Machine carries the program's folder, the default profile folder, the
 * architecture and a file_exists callback, so each test describes the disk as a set of paths and
 * touches no real files. A runtime counts as present only when its client DLL path is in that set,
 * which is why the tests build paths with dll_in and registrations with installed.
 */
#include "host/windows/webview2_runtime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace larkspan::host::webview2 {
namespace {

// Shared by registrations and by the file sets below; because file_exists compares exact text, a
// folder passes only when both sides spell it the same way.
constexpr const char* user_folder = "C:\\Users\\ann\\AppData\\Local\\Microsoft\\EdgeWebView";
constexpr const char* machine_folder = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView";

// A machine whose disk holds exactly `files`.
Machine machine_with(std::set<std::string> files) {
  // exe_folder is what a relative named folder is joined to, default_user_data_folder is returned
  // when no override names a profile, and "x64" must match the architecture dll_in writes into
  // every path.
  return Machine{.exe_folder = "C:\\Program Files\\Larkspan",
                 .default_user_data_folder = "C:\\Users\\ann\\AppData\\Local\\com.larkspan.desktop",
                 .architecture = "x64",
                 .file_exists = [files = std::move(files)](const std::string& path) {
                   // An exact string match with no case folding and no change of slashes, so a
                   // path spelled any other way counts as missing.
                   return files.count(path) > 0;
                 }};
}

// The DLL layout choose_runtime looks for under a runtime folder; the last test shows
// client_dll_path builds the same path for another architecture.
std::string dll_in(const std::string& folder) {
  return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

Registration installed(Channel channel, Scope scope, std::string version, std::string folder) {
  return Registration{.channel = channel,
                      .scope = scope,
                      .version = std::move(version),
                      .folder = std::move(folder)};
}

TEST(Webview2SearchOrder, FollowsTheChannelVariables) {
  using enum Channel;
  struct Case {
    const char* name;
    Overrides overrides;
    std::vector<Channel> expected;
  };
  // Entries index the channels: 0 stable, 1 beta, 2 dev, 3 canary. The list only selects channels,
  // and their order comes from the search kind or, when that is unset, the older preference
  // variable: "2,0" with kind "1" gives dev then stable, and with no kind stable then dev. An
  // unparsable entry falls back to stable, spaces and repeats are tolerated, and an empty list
  // selects all four.
  const std::vector<Case> cases = {
      {"nothing set: most stable first", {}, {stable, beta, dev, canary}},
      {"a channel list", {.release_channels = "0,2"}, {stable, dev}},
      {"the list's order does not matter", {.release_channels = "2,0"}, {stable, dev}},
      {"least stable first",
       {.release_channels = "2,0", .channel_search_kind = "1"},
       {dev, stable}},
      {"an unknown entry counts as stable", {.release_channels = "x,3"}, {stable, canary}},
      {"repeats count once", {.release_channels = "3, 3"}, {canary}},
      {"an empty list means every channel", {.release_channels = ""}, {stable, beta, dev, canary}},
      {"the older preference variable", {.channel_preference = "1"}, {canary, dev, beta, stable}},
      {"the search kind wins over the preference",
       {.channel_search_kind = "0", .channel_preference = "1"},
       {stable, beta, dev, canary}},
      {"a search kind other than 1 keeps the order",
       {.channel_search_kind = "2"},
       {stable, beta, dev, canary}},
  };
  for (const Case& c : cases) {
    // The case name labels a failure, since the vectors alone do not show which rule broke.
    EXPECT_EQ(search_order(c.overrides), c.expected) << c.name;
  }
}

TEST(Webview2Versions, CompareAndUsable) {
  EXPECT_EQ(compare_versions("120.0.2210.91", "120.0.2210.91"), 0);
  // The first parts are compared as numbers; as text, "120" would sort before "99".
  EXPECT_EQ(compare_versions("120.0.2210.91", "99.0.1150.55"), 1);  // numbers, not text
  // The first two parts tie, so the third decides: 616 is less than 622.
  EXPECT_EQ(compare_versions("86.0.616.0", "86.0.622.0"), -1);
  struct Case {
    const char* version;
    bool usable;
  };
  for (const Case& c : std::vector<Case>{{"120.0.2210.91", true},
                                         {"86.0.616.0", true},
                                         {"86.0.615.99", false},
                                         {"0.0.0.0", false},
                                         {"", false},
                                         {"120.0.2210", false},
                                         {"120.0.2210.91.1", false},
                                         {"120.0.x.91", false},
                                         {"120..2210.91", false},
                                         {"-1.0.0.0", false}}) {
    EXPECT_EQ(usable_version(c.version), c.usable) << c.version;
  }
}

TEST(Webview2Choice, NamedFolderWinsAndMustHoldTheRuntime) {
  const std::string pinned = "D:\\runtimes\\130.0.2849.5";
  const std::vector<Registration> registry = {
      installed(Channel::stable, Scope::per_machine, "120.0.2210.91", machine_folder)};
  const Machine machine = machine_with({dll_in(pinned), dll_in(machine_folder)});

  // The override wins even though the registry holds a usable runtime; the result then has no
  // channel and an empty version, and named_folder is set.
  auto chosen = choose_runtime({.browser_folder = pinned}, registry, machine);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(chosen->folder, pinned);
  EXPECT_EQ(chosen->client_dll, dll_in(pinned));
  EXPECT_TRUE(chosen->named_folder);
  EXPECT_FALSE(chosen->channel.has_value());
  EXPECT_EQ(chosen->version, "");

  // An empty folder in the variable is an error, not a reason to use the installed runtime.
  auto empty = choose_runtime({.browser_folder = "D:\\empty"}, registry, machine);
  ASSERT_FALSE(empty);
  // The message names both the folder and the variable, so the user can see which setting pointed
  // at a folder without the DLL.
  EXPECT_EQ(empty.error().message,
            "no WebView2 runtime in D:\\empty (named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER)");
}

TEST(Webview2Choice, RelativeNamedFolderIsBesideTheProgram) {
  const std::string beside = "C:\\Program Files\\Larkspan\\runtime";
  // "runtime" is relative, so it is joined to exe_folder with a backslash, giving the folder
  // beside the program.
  auto chosen = choose_runtime({.browser_folder = "runtime"}, {}, machine_with({dll_in(beside)}));
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(chosen->folder, beside);

  // A drive path, even with a forward slash, and a UNC path are absolute and are kept exactly as
  // given rather than joined to exe_folder.
  for (const char* absolute : {"E:/wv2", "\\\\server\\share\\wv2"}) {
    auto named = choose_runtime({.browser_folder = absolute}, {}, machine_with({dll_in(absolute)}));
    ASSERT_TRUE(named) << absolute;
    EXPECT_EQ(named->folder, absolute);
  }
}

TEST(Webview2Choice, RegistrationsInSearchOrder) {
  const std::string beta_folder =
      "C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\131.0";
  const std::string canary_folder = "C:\\Users\\ann\\AppData\\Local\\Microsoft\\Edge SxS\\132.0";
  // Listed out of search order on purpose: canary first and the per-machine stable entry before
  // the per-user one, so each case below shows that choose_runtime orders by channel and scope
  // itself.
  const std::vector<Registration> registry = {
      installed(Channel::canary, Scope::per_user, "132.0.2900.0", canary_folder),
      installed(Channel::stable, Scope::per_machine, "120.0.2210.91", machine_folder),
      installed(Channel::stable, Scope::per_user, "121.0.2277.83", user_folder),
      installed(Channel::beta, Scope::per_machine, "131.0.2903.9", beta_folder),
  };
  const Machine machine = machine_with(
      {dll_in(beta_folder), dll_in(canary_folder), dll_in(machine_folder), dll_in(user_folder)});
  struct Case {
    const char* name;
    Overrides overrides;
    std::string folder;
    std::string version;
    Channel channel;
    Scope scope;
  };
  // With no overrides the per-user stable runtime wins over the per-machine one; kind "1" reaches
  // canary first; "1" alone allows only beta; "2,1" asks for dev, which nothing provides, so beta
  // is chosen.
  const std::vector<Case> cases = {
      {"per-user before per-machine",
       {},
       user_folder,
       "121.0.2277.83",
       Channel::stable,
       Scope::per_user},
      {"least stable first",
       {.channel_search_kind = "1"},
       canary_folder,
       "132.0.2900.0",
       Channel::canary,
       Scope::per_user},
      {"only the listed channels",
       {.release_channels = "1"},
       beta_folder,
       "131.0.2903.9",
       Channel::beta,
       Scope::per_machine},
      {"a listed channel that is missing is passed over",
       {.release_channels = "2,1"},
       beta_folder,
       "131.0.2903.9",
       Channel::beta,
       Scope::per_machine},
  };
  for (const Case& c : cases) {
    auto chosen = choose_runtime(c.overrides, registry, machine);
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().message;
    EXPECT_EQ(chosen->folder, c.folder) << c.name;
    EXPECT_EQ(chosen->version, c.version) << c.name;
    EXPECT_EQ(chosen->channel, c.channel) << c.name;
    EXPECT_EQ(chosen->scope, c.scope) << c.name;
    // Registry choices report named_folder false, the opposite of the override case above.
    EXPECT_FALSE(chosen->named_folder) << c.name;
  }
}

// The per-user stable entries each fail for a different reason: a zero version, one below the
// floor, unparsable text, an empty folder, and a folder whose DLL is not in the file set. The
// search must pass over every one and reach the per-machine runtime rather than stop at the first
// failure.
TEST(Webview2Choice, PassesOverRegistrationsThatCannotRun) {
  const std::string gone = "C:\\Users\\ann\\AppData\\Local\\Microsoft\\EdgeWebView\\old";
  const std::vector<Registration> registry = {
      installed(Channel::stable, Scope::per_user, "0.0.0.0", user_folder),     // uninstalled
      installed(Channel::stable, Scope::per_user, "85.0.564.0", user_folder),  // too old
      installed(Channel::stable, Scope::per_user, "garbage", user_folder),
      installed(Channel::stable, Scope::per_user, "122.0.2365.52", ""),    // no folder
      installed(Channel::stable, Scope::per_user, "122.0.2365.52", gone),  // files gone
      installed(Channel::stable, Scope::per_machine, "120.0.2210.91", machine_folder),
  };
  auto chosen =
      choose_runtime({}, registry, machine_with({dll_in(user_folder), dll_in(machine_folder)}));
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(chosen->folder, machine_folder);
  EXPECT_EQ(chosen->scope, Scope::per_machine);
}

TEST(Webview2Choice, NothingInstalled) {
  struct Case {
    const char* name;
    Overrides overrides;
    std::vector<Registration> registry;
  };
  // The same message covers all three cases. In the second, the only runtime is dev while the list
  // allows just stable, and its DLL is present, so the failure comes from the channel filter
  // alone. The third shows an empty browser_folder counts as unset, unlike "D:\\empty" above,
  // which is an error of its own.
  const std::vector<Case> cases = {
      {"no registrations", {}, {}},
      {"only a channel that is not allowed",
       {.release_channels = "0"},
       {installed(Channel::dev, Scope::per_user, "131.0.2903.9", user_folder)}},
      {"an empty variable is as good as unset, and nothing is registered",
       {.browser_folder = ""},
       {}},
  };
  for (const Case& c : cases) {
    auto chosen = choose_runtime(c.overrides, c.registry, machine_with({dll_in(user_folder)}));
    ASSERT_FALSE(chosen) << c.name;
    EXPECT_EQ(chosen.error().message, "the Microsoft Edge WebView2 Runtime is not installed")
        << c.name;
  }
}

TEST(Webview2Choice, UserDataFolderAndArchitecture) {
  const std::vector<Registration> registry = {
      installed(Channel::stable, Scope::per_machine, "120.0.2210.91", machine_folder)};
  Machine machine = machine_with({dll_in(machine_folder)});

  auto profile = choose_runtime({}, registry, machine);
  ASSERT_TRUE(profile);
  // Without an override the profile folder is the Machine's default.
  EXPECT_EQ(profile->user_data_folder, "C:\\Users\\ann\\AppData\\Local\\com.larkspan.desktop");
  auto named = choose_runtime({.user_data_folder = "D:\\profile"}, registry, machine);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->user_data_folder, "D:\\profile");

  machine.architecture = "arm64";
  // Changing the architecture changes the DLL path looked for to the arm64 one, which is not in
  // the file set, so the same registry yields no runtime.
  EXPECT_FALSE(choose_runtime({}, registry, machine));  // only the x64 DLL is there
  EXPECT_EQ(client_dll_path(machine_folder, "arm64"),
            std::string(machine_folder) + "\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll");
}

}  // namespace
}  // namespace larkspan::host::webview2
