#include "agents/process/process.h"

#include "agents/catalog.h"

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

using testing::RecordingPlatform;
using testing::TempHome;

class Process : public TempHome {
 protected:
  RecordingPlatform os;
  Settings settings = default_settings();
};

TEST_F(Process, OnlyWebUrlsReachTheOpener) {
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
    os.opened_urls.clear();
    open_web_url(os, url);
    EXPECT_EQ(os.opened_urls.size(), opened ? 1u : 0u) << url;
  }
}

TEST_F(Process, DownloadPages) {
  open_download_page(os, settings, "kimi-code");
  open_download_page(os, settings, "claude-desktop");
  open_download_page(os, settings, "");
  EXPECT_EQ(os.opened_urls,
            (std::vector<std::string>{settings.kimi_home_url, settings.claude_download_url,
                                      settings.service_site_url + "/download"}));
}

TEST_F(Process, LaunchStartsOnlyWhatTheCatalogFound) {
  const auto claude = put_program(bin_ / "claude");
  const auto sh = put_program(bin_ / "sh");
  launch_agent(os, "claude-cli");
  launch_agent(os, "codex-desktop");  // not installed
  launch_agent(os, "/bin/sh");        // not a plain name
  launch_agent(os, "sh");             // a plain name outside the catalog is looked up as itself
  ASSERT_EQ(os.started.size(), 2u);
  EXPECT_EQ(os.started[0], std::vector<std::string>{claude.string()});
  EXPECT_EQ(os.started[1], std::vector<std::string>{sh.string()});
}

// What the list holds on each OS is checked by the per-OS tests.
TEST_F(Process, QuitEndsOnlyTheDesktopApp) {
  quit_codex(os);
  ASSERT_EQ(os.terminated.size(), 1u);
  EXPECT_EQ(os.terminated[0], codex_desktop_processes(os));
}

}  // namespace
}  // namespace larkspan::agents
