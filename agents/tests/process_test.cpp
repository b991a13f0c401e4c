/*
 * Tests the agents' process helpers against a RecordingPlatform, which records opened URLs,
 * started programs, opened folders and terminated process lists instead of acting on them. Each
 * test calls a helper and then reads those lists back. The tests cover which URLs reach the
 * opener, which download page each agent id gets, which launch requests start a program, which
 * paths open_folder refuses, and what quit hands over for termination.
 */
#include "agents/tries/process.h"

#include "agents/catalog/catalog.h"

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

class Process : public TempHome {
 protected:
  // Records each request the helpers make, so the checks read its lists rather than the system.
  RecordingPlatform os;
  // Its service_site_url supplies the download page used when no agent matches.
  Settings settings = default_settings();
};

TEST_F(Process, OnlyWebUrlsReachTheOpener) {
  // Only http and https URLs with a host pass, in any letter case; whitespace, a newline, or a
  // leading space makes the URL refused, not trimmed.
  const std::pair<std::string, bool> cases[] = {
      {"https://example.test/a?x=1&y=2|3^%20(z)", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.TEST", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"calc.exe", false},
      {"https://", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {"", false},
      {" https://x", false},
  };
  for (const auto& [url, opened] : cases) {
    // Cleared for each case so the size check sees only this URL.
    os.opened_urls.clear();
    open_web_url(os, url);
    EXPECT_EQ(os.opened_urls.size(), opened ? 1u : 0u) << url;
  }
}

TEST_F(Process, DownloadPages) {
  open_download_page(os, settings, "kimi-code");
  open_download_page(os, settings, "claude-desktop");
  // An empty id falls back to the service site's download page.
  open_download_page(os, settings, "");
  EXPECT_EQ(os.opened_urls,
            (std::vector<std::string>{"https://www.kimi.com/code", "https://claude.ai/download",
                                      settings.service_site_url + "/download"}));
}

TEST_F(Process, LaunchStartsOnlyCatalogAgents) {
  const auto claude = put_program(bin_ / "claude");
  const auto kimi = put_program(bin_ / "kimi");
  put_program(bin_ / "myprog");
  put_program(bin_ / "codex");
  launch_agent(os, "claude-cli");
  launch_agent(os, "kimi-code");      // the page's name of kimi-cli
  launch_agent(os, "codex-desktop");  // not installed
  launch_agent(os, "/bin/sh");
  launch_agent(os, "myprog");  // on PATH, but no agent of the catalog
  launch_agent(os, "codex");   // the program of codex-cli, but not an agent id
  launch_agent(os, "");
  // Only the catalog agents whose programs are installed start, each with its resolved path as the
  // sole argument; paths, plain program names and the empty id start nothing.
  EXPECT_EQ(os.started,
            (std::vector<std::vector<std::string>>{{claude.string()}, {kimi.string()}}));
}

// The accepted forms and the link cases are in the per-OS tests.
TEST_F(Process, OpenPathRefusesWhatIsNoLocalPathInsideTheAgentsFolders) {
  put(".codex/config.toml", "");
  put("other/secret", "");
  const std::string inside = home(".codex/config.toml");
  // Refused forms include other URL schemes, file URLs even for a path inside .codex, option-like
  // strings, UNC paths, an embedded NUL, a trailing newline, relative paths, files outside the
  // agent folders, and missing files.
  const std::string refused[] = {
      "smb://host/share/x.desktop",
      "file:///etc/shadow",
      "file://" + inside,
      "javascript:alert(1)",
      "--help",
      "-" + inside,
      "\\\\host\\share\\x.desktop",
      "//host/share/x.desktop",
      inside + std::string(1, '\0') + "x",
      inside + "\n",
      ".codex/config.toml",
      home("other/secret"),
      home(".codex/missing.toml"),
      "",
  };
  for (const auto& path : refused) {
    open_folder(os, path);
    EXPECT_TRUE(os.opened_folders.empty()) << path;
    os.opened_folders.clear();
  }
  // A file that exists inside .codex opens exactly one folder.
  open_folder(os, inside);
  EXPECT_EQ(os.opened_folders.size(), 1u);
}

// What the list holds on each OS is checked by the per-OS tests.
TEST_F(Process, QuitEndsOnlyTheDesktopApp) {
  quit_agents(os);
  // One terminate request is made, and its list is exactly the quit targets.
  ASSERT_EQ(os.terminated.size(), 1u);
  EXPECT_EQ(os.terminated[0], quit_targets(os));
}

}  // namespace
}  // namespace larkspan::agents
