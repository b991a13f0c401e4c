/*
 * Checks the catalog's lookups: how an id becomes its configuration path with desktop and on-disk
 * flags, which ids count as plain names, how command-line programs are found in the fixture's bin
 * folder, and each id's display name and download page. Each test runs against the TempHome
 * fixture through a ForwardingPlatform, so every expected path is built with home().
 */
#include "agents/catalog/catalog.h"

#include <filesystem>

#include "agents/tests/test_support.h"

namespace larkspan::agents {
namespace {

class Catalog : public TempHome {
 protected:
  testing::ForwardingPlatform os;
};

TEST_F(Catalog, ResolvesEveryIdToItsConfigurationFile) {
  struct Case {
    std::string id;
    std::string config;  // relative to home
    bool desktop;
    bool on_disk;
  };
  // Known ids map to fixed files, and two ids may share one file. Any other id yields "." + id +
  // "/config" under home, so "opencode" gives ".opencode/config" and "../etc" gives
  // ".../etc/config". Ids that are not plain names still get such a path, but on_disk is false for
  // them.
  const Case cases[] = {
      {"codex-cli", ".codex/config.toml", false, true},
      {"codex-desktop", ".codex/config.toml", true, true},
      {"claude-cli", ".claude/settings.json", false, true},
      {"claude-desktop", ".claude/settings.json", true, true},
      {"gemini-cli", ".gemini/settings.json", false, true},
      {"kimi-cli", ".kimi/config.toml", false, true},
      {"kimi-code", ".kimi/config.toml", false, true},
      {"codex", ".codex/config", false, true},
      {"Codex-CLI", ".Codex-CLI/config", false, true},
      {"opencode", ".opencode/config", false, true},
      {"", "./config", false, false},
      {"../etc", ".../etc/config", false, false},
      {".hidden", "..hidden/config", false, false},
      {"a/b", ".a/b/config", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    AgentPaths paths = resolve_agent_paths(os, c.id);
    EXPECT_EQ(paths.config_path, home(c.config));
    EXPECT_EQ(paths.is_desktop, c.desktop);
    EXPECT_EQ(paths.on_disk, c.on_disk);
    // No program has been put in the fixture here, so no id resolves to an executable.
    EXPECT_FALSE(paths.executable_path.has_value());
  }
}

TEST_F(Catalog, PlainNames) {
  // These cases show the limits: '_', '.' and '-' are allowed inside a name, while a leading '.',
  // path separators, spaces, '*' and '$' are not, and the empty id fails. The length cap sits at
  // 64, so 64 x's pass and 65 fail.
  const std::pair<std::string, bool> cases[] = {
      {"opencode", true},
      {"kimi-code", true},
      {"a_b.c-1", true},
      {"", false},
      {".codex", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a*", false},
      {"$HOME", false},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
  };
  for (const auto& [id, plain] : cases) EXPECT_EQ(is_plain_name(id), plain) << id;
}

TEST_F(Catalog, CommandLineAgentsAreFoundOnPath) {
  // claude-cli is found under the program name "claude", while an id outside the known list is
  // looked up by its own name.
  const fs::path claude = put_program(bin_ / "claude");
  const fs::path opencode = put_program(bin_ / "opencode");
  EXPECT_EQ(resolve_agent_paths(os, "claude-cli").executable_path, claude.string());
  EXPECT_EQ(resolve_agent_paths(os, "opencode").executable_path, opencode.string());
  // A name is never a pattern.
  EXPECT_FALSE(resolve_agent_paths(os, "claude*").executable_path.has_value());
}

TEST_F(Catalog, NamesAndDownloadPages) {
  const Settings settings = default_settings();
  struct Case {
    std::string id, name, page;
  };
  // Ids outside the known list, the empty id too, fall back to the service site's page plus
  // "/download"; their display name is the id itself, so the empty id gets an empty name.
  const Case cases[] = {
      {"codex-cli", "Codex CLI", "https://chatgpt.com/codex"},
      {"codex-desktop", "Codex Desktop", "https://chatgpt.com/codex"},
      {"claude-cli", "Claude Code", "https://claude.ai/download"},
      {"claude-desktop", "Claude Desktop", "https://claude.ai/download"},
      {"gemini-cli", "Gemini CLI", "https://github.com/google-gemini/gemini-cli"},
      {"kimi-cli", "Kimi Code", "https://www.kimi.com/code"},
      {"kimi-code", "Kimi Code", "https://www.kimi.com/code"},
      {"opencode", "opencode", settings.service_site_url + "/download"},
      {"", "", settings.service_site_url + "/download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.id), c.name) << c.id;
    EXPECT_EQ(download_page(settings, c.id), c.page) << c.id;
  }
}

TEST(Settings, SiteUrlOverrideDropsTrailingSlashes) {
  // Both trailing slashes go, not only the last one.
  EXPECT_EQ(with_site_url(default_settings(), "http://127.0.0.1:8080//").service_site_url,
            "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace larkspan::agents
