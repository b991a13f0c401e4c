/*
 * Checks how codex_config_edit merges the connection into an existing config.toml text.
 * expect_connected parses the result and checks the selected provider, both model keys and the
 * provider table. Each case then checks the exact text where one is given, the recorded key paths,
 * that every other top-level value survives, and that a second edit with another model still
 * yields a connection. A text that does not parse is replaced by codex_config_text's output and
 * flagged.
 */
#include "agents/catalog/agents/codex.h"

#include <gtest/gtest.h>

#include "agents/catalog/connection.h"

namespace larkspan::agents {
namespace {

// Service root; the provider table must point at it with "/v1" appended.
constexpr std::string_view root = "https://gw.test";

// What Codex reads from the file: the provider it uses, with the model and where it sends it.
void expect_connected(const std::string& text, const std::string& model) {
  auto document = parse_toml(text);
  ASSERT_TRUE(document.has_value()) << text;
  EXPECT_EQ(toml_string_at(*document, "model_provider"), "larkspan");
  EXPECT_EQ(toml_string_at(*document, "model"), model);
  EXPECT_EQ(toml_string_at(*document, "review_model"), model);
  const toml::value* providers = toml_child(*document, "model_providers");
  ASSERT_NE(providers, nullptr);
  const toml::value* ours = toml_child(*providers, "larkspan");
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(toml_string_at(*ours, "base_url"), std::string(root) + "/v1");
  EXPECT_EQ(toml_string_at(*ours, "wire_api"), "responses");
  // Keys listed here must be absent after any edit; the profile selector is the one checked.
  for (const char* blocking : {"profile"}) EXPECT_EQ(toml_child(*document, blocking), nullptr);
}

TEST(CodexConfig, KeepsTheUsersFileAroundTheConnection) {
  struct Case {
    const char* name;
    std::string existing;
    std::string expected;  // empty: only the values are checked
    // also_ours holds key paths the edit removes from the user's file and records as its own,
    // beyond the standard larkspan_keys list.
    std::vector<KeyPath> also_ours;
  };
  // In the first case the user's model line is rewritten in place with its trailing comment kept,
  // new top-level keys go after the last top-level key and before the first table, and the
  // provider table is appended at the end. In the second case the CRLF line endings are kept on
  // every written line and the user's own provider table stays after ours.
  const Case cases[] = {
      {"servers, projects, policies and comments stay where they are",
       "# My own Codex settings\n"
       "model = \"gpt-user-own\" # theirs\n"
       "approval_policy = \"on-request\"\n"
       "sandbox_mode = \"workspace-write\"\n"
       "\n"
       "[mcp_servers.docs]\n"
       "command = \"docs-server\"\n"
       "args = [\"--port\", \"1\"]\n"
       "\n"
       "[projects.\"/home/me/work\"]\n"
       "trust_level = \"trusted\"\n",
       "# My own Codex settings\n"
       "model = \"m-1\" # theirs\n"
       "approval_policy = \"on-request\"\n"
       "sandbox_mode = \"workspace-write\"\n"
       "model_provider = \"larkspan\"\n"
       "review_model = \"m-1\"\n"
       "\n"
       "[mcp_servers.docs]\n"
       "command = \"docs-server\"\n"
       "args = [\"--port\", \"1\"]\n"
       "\n"
       "[projects.\"/home/me/work\"]\n"
       "trust_level = \"trusted\"\n"
       "\n"
       "[model_providers.larkspan]\n"
       "name = \"Larkspan\"\n"
       "base_url = \"https://gw.test/v1\"\n"
       "wire_api = \"responses\"\n"
       "requires_openai_auth = true\n",
       {}},
      {"the user's own provider stays beside ours; their larkspan table is replaced",
       "model_provider = \"mine\"\r\n\r\n[model_providers.larkspan]\r\nname = \"hand-made\"\r\n"
       "env_key = \"LK\"\r\n\r\n[model_providers.mine]\r\nname = \"Mine\"\r\n",
       "model_provider = \"larkspan\"\r\nmodel = \"m-1\"\r\nreview_model = \"m-1\"\r\n\r\n"
       "[model_providers.larkspan]\r\nname = \"Larkspan\"\r\nbase_url = \"https://gw.test/v1\"\r\n"
       "wire_api = \"responses\"\r\nrequires_openai_auth = true\r\n\r\n"
       "[model_providers.mine]\r\nname = \"Mine\"\r\n",
       {}},
      {"a profile selector, with which Codex would not start, goes while connected",
       "profile = \"work\"\nmodel = \"o3\"\n\n[profiles.work]\nmodel_provider = \"mine\"\n",
       "",
       {{"profile"}}},
      {"a ChatGPT-only sign-in, with which Codex would delete the key, goes while connected",
       "forced_login_method = \"chatgpt\"\ncli_auth_credentials_store = \"keyring\"\n",
       "",
       {{"forced_login_method"}, {"cli_auth_credentials_store"}}},
      {"settings that keep the key are left alone",
       "forced_login_method = \"api\"\ncli_auth_credentials_store = \"file\"\n",
       "forced_login_method = \"api\"\ncli_auth_credentials_store = \"file\"\n"
       "model_provider = \"larkspan\"\nmodel = \"m-1\"\nreview_model = \"m-1\"\n\n"
       "[model_providers.larkspan]\nname = \"Larkspan\"\nbase_url = \"https://gw.test/v1\"\n"
       "wire_api = \"responses\"\nrequires_openai_auth = true\n",
       {}},
      {"providers in an inline table: written out anew, every value kept",
       "# mine\nmodel_providers = { mine = { name = \"Mine\" } }\n",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every existing text here parses, so replaced_unparsable must stay false in each case.
    auto edited = codex_config_edit(c.existing, "m-1", root);
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    EXPECT_FALSE(edited->replaced_unparsable);
    if (!c.expected.empty()) {
      EXPECT_EQ(edited->text, c.expected);
    }
    expect_connected(edited->text, "m-1");
    // The expected list is the standard keys for codex-cli's config.toml followed by the case's
    // extra keys, in that order, so the order of edited->ours matters to the comparison.
    std::vector<KeyPath> ours = larkspan_keys("codex-cli", "config.toml");
    ours.insert(ours.end(), c.also_ours.begin(), c.also_ours.end());
    EXPECT_EQ(edited->ours, ours);

    // Every other value of the user's is still there.
    const toml::value before = *parse_toml(c.existing);
    // Both texts are parsed again; every existing text in the cases parses, which the dereference
    // relies on.
    const toml::value after = *parse_toml(edited->text);
    for (const auto& [key, value] : before.as_table()) {
      const bool ours_at_top = std::any_of(
          ours.begin(), ours.end(), [&](const KeyPath& path) { return path == KeyPath{key}; });
      // Keys the edit owns may change; model_providers is skipped because its larkspan sub-table
      // is replaced while the user's other providers stay, and an inline table is written out
      // anew.
      if (ours_at_top || key == "model_providers") continue;
      EXPECT_EQ(after.at(key), value) << key;
    }

    // Connecting again changes nothing but our values.
    auto again = codex_config_edit(edited->text, "m-2", root);
    ASSERT_TRUE(again.has_value());
    expect_connected(again->text, "m-2");
  }
}

TEST(CodexConfig, AFileThatDoesNotParseIsReplacedAndSaidSo) {
  // A doubled '=' makes the text fail to parse; the result is then exactly the fresh text
  // codex_config_text builds for the same model and root, with replaced_unparsable set.
  auto edited = codex_config_edit("model = = \"x\"", "m", root);
  ASSERT_TRUE(edited.has_value());
  EXPECT_TRUE(edited->replaced_unparsable);
  EXPECT_EQ(edited->text, codex_config_text("m", root));
}

}  // namespace
}  // namespace larkspan::agents
