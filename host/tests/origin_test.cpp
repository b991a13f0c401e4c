/*
 * Tests AppOrigin, which answers the app's own origin. GET requests map a path to an entry of the
 * embedded asset table, with HTML pages given a preamble of settings and optional start state in
 * nonce-tagged script. POST to /ipc/<name> percent-decodes the name, reads the body, runs the
 * command through the given runner and wraps the outcome in a 200 response. Separate tests cover
 * the preamble's escaping and insertion point, the security headers with their per-page nonce,
 * url_origin's filtering of policy sources, and percent_decode.
 */
#include "host/origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

using nlohmann::json;

// Client script text passed to AppOrigin; the expected pages are built from the same value.
constexpr std::string_view test_client = "window.__LARKSPAN__ = {};";

PageSettings test_page() {
  return PageSettings{.site_url = "https://site.test",
                      .api_base_url = "https://site.test",
                      .version = "0.2.39",
                      .key = "k3y"};
}

// A fixed nonce, returned by the origin's nonce generator, so that preambles and policies can be
// compared exactly.
constexpr std::string_view test_nonce = "0123456789abcdef0123456789abcdef";

// The fifth argument is the nonce generator; without it every page gets a fresh nonce, as the last
// security-header check shows.
AppOrigin fixture_origin() {
  return AppOrigin(fixture_assets(), test_client, test_page(), "larkspan://app",
                   [] { return std::string(test_nonce); });
}

// A missing header reads as "", so an expected "" also checks that a header is absent.
std::string header(const HttpResponse& response, std::string_view name) {
  const std::string* value = find_header(response.headers, name);
  return value == nullptr ? "" : *value;
}

// The path must be in the fixture table, since the lookup is dereferenced; a failed decompress
// gives "".
std::string fixture_text(const std::string& path) {
  auto bytes = decompress(*fixture_assets().find(path));
  return bytes ? *bytes : "";
}

// A runner that fails the test if called, so each GET case also proves that no command ran.
CommandOutcome no_commands(std::string_view, const agents::CommandBody&) {
  ADD_FAILURE() << "an asset request ran a command";
  return {};
}

struct MappingCase {
  std::string target;
  std::string asset;  // the table entry served
  std::string type;
};

class MappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappingTest, ServesTheMappedAsset) {
  const MappingCase& c = GetParam();
  const HttpResponse response = fixture_origin().handle({"GET", c.target, {}, ""}, no_commands);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(header(response, "Content-Type"), c.type);
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "larkspan://app");
  const std::string original = fixture_text(c.asset);
  // HTML is expected with the same preamble injected, other assets byte for byte.
  if (c.asset.ends_with(".html")) {
    EXPECT_EQ(response.body,
              inject_preamble(original, page_preamble(test_page(), test_client, test_nonce)));
  } else {
    EXPECT_EQ(response.body, original);
  }
}

// Query and fragment are dropped; "" and "/" serve the index; a path without extension tries
// .html, then /index.html under it; matching is case-sensitive; anything unmatched, "/docs/"
// included, falls back to the root index, and so does a GET to /ipc/.
INSTANTIATE_TEST_SUITE_P(
    Paths, MappingTest,
    ::testing::Values(MappingCase{"", "/index.html", "text/html"},
                      MappingCase{"/", "/index.html", "text/html"},
                      MappingCase{"/index.html", "/index.html", "text/html"},
                      MappingCase{"/?key=1", "/index.html", "text/html"},
                      MappingCase{"/brand.js?x=1", "/brand.js", "text/javascript"},
                      MappingCase{"/brand.js#f", "/brand.js", "text/javascript"},
                      MappingCase{"/brand.js?x=1#f", "/brand.js", "text/javascript"},
                      MappingCase{"/assets/app.css", "/assets/app.css", "text/css"},
                      MappingCase{"/brand/mark.svg", "/brand/mark.svg", "image/svg+xml"},
                      MappingCase{"/Brand/mark.svg", "/index.html", "text/html"},
                      MappingCase{"/assets/dot.png", "/assets/dot.png", "image/png"},
                      MappingCase{"/assets/missing.png", "/index.html", "text/html"},
                      MappingCase{"/assets/face.woff2", "/assets/face.woff2",
                                  "application/font-woff"},
                      MappingCase{"/assets/face.ttf", "/assets/face.ttf", "application/font-sfnt"},
                      MappingCase{"/about", "/about.html", "text/html"},
                      MappingCase{"/docs", "/docs/index.html", "text/html"},
                      MappingCase{"/docs/", "/index.html", "text/html"},
                      MappingCase{"/settings/profile", "/index.html", "text/html"},
                      // Only POST reaches the command endpoint.
                      MappingCase{"/ipc/ap_native", "/index.html", "text/html"}));

// With no /index.html there is nothing to fall back to; the message names the path without its
// leading slash or its query.
TEST(Mapping, MissingIndexIsTheOnlyError) {
  const EmbeddedAsset only_js[] = {{"/app.js", "", 0}};
  const AppOrigin origin(AssetTable{only_js}, test_client, test_page(), "larkspan://app");
  const HttpResponse response = origin.handle({"GET", "/nothing?x", {}, ""}, no_commands);
  EXPECT_NE(response.status, 200);
  EXPECT_EQ(response.body, "asset not found: nothing");
}

TEST(Injection, GoesFirstIntoHeadAndCannotBeBrokenOut) {
  PageSettings page = test_page();
  page.site_url = "https://x.test/</script><script>alert(1)</script><!--\u2028";
  const std::string preamble = page_preamble(page, test_client, test_nonce);
  // Only our own two elements close.
  size_t closes = 0;
  // Counts every "</script" in the preamble: exactly two means the settings value's own closing
  // tag was escaped inside the JSON.
  for (size_t at = preamble.find("</script"); at != std::string::npos;
       at = preamble.find("</script", at + 1)) {
    ++closes;
  }
  EXPECT_EQ(closes, 2u);
  // Comment openers and the raw U+2028 separator are escaped too, so neither appears in the
  // output.
  EXPECT_EQ(preamble.find("<!--"), std::string::npos);
  EXPECT_EQ(preamble.find("\u2028"), std::string::npos);

  // The JSON still decodes to the same values.
  const std::string prefix =
      "<script nonce=\"" + std::string(test_nonce) + "\">window.__LARKSPAN_SETTINGS__ = ";
  ASSERT_TRUE(preamble.starts_with(prefix));
  // The JSON runs from the prefix to the first ";</script>"; parsing it back to the original
  // values shows the escapes are valid JSON.
  const std::string json_text =
      preamble.substr(prefix.size(), preamble.find(";</script>") - prefix.size());
  const json settings = json::parse(json_text);
  // Besides the page settings, the object also carries events set to "host" and the nonce.
  EXPECT_EQ(settings, (json{{"siteUrl", page.site_url},
                            {"apiBaseUrl", "https://site.test"},
                            {"version", "0.2.39"},
                            {"key", "k3y"},
                            {"events", "host"},
                            {"nonce", test_nonce}}));

  // The start state carries what agents' files and folders are called: a name is text too.
  const json start{
      {"detections", {{"claude-cli", {{"installPath", "/x/</script><script>alert(1)//\u2028"}}}}}};
  // Still two closing tags with the start state added, so its hostile path is escaped the same
  // way.
  const std::string with_start = page_preamble(page, test_client, test_nonce, start);
  closes = 0;
  for (size_t at = with_start.find("</script"); at != std::string::npos;
       at = with_start.find("</script", at + 1)) {
    ++closes;
  }
  EXPECT_EQ(closes, 2u);
  const std::string start_prefix = "window.__LARKSPAN_START__ = ";
  const std::size_t start_at = with_start.find(start_prefix);
  ASSERT_NE(start_at, std::string::npos);
  const std::size_t start_end = with_start.find(";</script>", start_at);
  EXPECT_EQ(json::parse(with_start.substr(start_at + start_prefix.size(),
                                          start_end - start_at - start_prefix.size())),
            start);
  // Without a start argument, the start assignment is left out altogether.
  EXPECT_EQ(preamble.find(start_prefix), std::string::npos);

  // A folder on PATH whose name is no UTF-8 puts those bytes into a detected path: the page is
  // still served, the bytes replaced, rather than every start failing on it.
  const json odd{
      {"detections", {{"claude-cli", {{"installPath", std::string("/x/bin-\xff/claude")}}}}}};
  std::string served;
  // A byte that is not valid UTF-8 does not throw; it is written out as an escaped U+FFFD instead.
  ASSERT_NO_THROW(served = page_preamble(page, test_client, test_nonce, odd));
  EXPECT_NE(served.find("/x/bin-\\ufffd/claude"), std::string::npos);

  struct Case {
    std::string html;
    std::string injected;
  };
  // The preamble goes right after the opening head tag, matched without regard to case and with
  // attributes allowed; <header> is not taken for <head>; with no head it goes after the opening
  // html tag, and with neither at the very start.
  const std::vector<Case> cases = {
      {"<html><head><title>t</title></head></html>", "<html><head>P<title>t</title></head></html>"},
      {"<HTML><HEAD lang=x>b</HEAD>", "<HTML><HEAD lang=x>Pb</HEAD>"},
      {"<html><header>h</header><head>x", "<html><header>h</header><head>Px"},
      {"<html lang=zh><body>b", "<html lang=zh>P<body>b"},
      {"plain", "Pplain"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_preamble(c.html, "P"), c.injected) << c.html;
}

// `outcome` is the expected X-Larkspan-Outcome value, "ok" or "error", and `answer` the exact
// body.
struct IpcCase {
  std::string label;
  std::string target;
  std::string content_type;
  std::string body;
  std::string outcome;
  std::string answer;
};

class IpcEnvelopeTest : public ::testing::TestWithParam<IpcCase> {};

// Every IPC answer is 200, errors included; success or failure shows only in the outcome header
// and the body.
TEST_P(IpcEnvelopeTest, AnswersWithStatus200AndTheOutcomeHeader) {
  const IpcCase& c = GetParam();
  const SystemContext system;
  const agents::NativeContext& context = *system;
  // The content type may carry parameters such as a charset and still be read as JSON; an
  // octet-stream body is handed on as bytes.
  const HttpRequest request{"POST", c.target, {{"content-type", c.content_type}}, c.body};
  const HttpResponse response =
      fixture_origin().handle(request, [&](std::string_view name, const agents::CommandBody& body) {
        return run_command(context, name, body);
      });
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(header(response, "X-Larkspan-Outcome"), c.outcome);
  EXPECT_EQ(header(response, "Content-Type"), "application/json");
  EXPECT_EQ(response.body, c.answer);
}

// The target is percent-decoded before the ACL check; a broken escape and unparsable JSON are
// refused before any command runs; nesting beyond 64 levels is refused even at a depth that would
// overflow a recursive walk, while brackets inside a string do not count toward it.
INSTANTIATE_TEST_SUITE_P(
    Requests, IpcEnvelopeTest,
    ::testing::Values(
        IpcCase{"ok", "/ipc/ap_native", "application/json", R"({"op":"prepare_runtime"})", "ok",
                R"({"ok":true})"},
        IpcCase{"ok_charset", "/ipc/ap_native", "application/json; charset=UTF-8",
                R"({"op":"prepare_runtime","payload":null})", "ok", R"({"ok":true})"},
        IpcCase{"unknown_op", "/ipc/ap_native", "application/json", R"({"op":"nope"})", "error",
                R"("unsupported native op: nope")"},
        IpcCase{
            "missing_op", "/ipc/ap_native", "application/json", R"({"payload":{}})", "error",
            R"("invalid args `op` for command `ap_native`: command ap_native missing required key op")"},
        IpcCase{
            "op_number", "/ipc/ap_native", "application/json", R"({"op":1})", "error",
            R"("invalid args `op` for command `ap_native`: invalid type: integer `1`, expected a string")"},
        IpcCase{
            "raw_bytes", "/ipc/ap_native", "application/octet-stream", "\x01\x02", "error",
            R"("invalid args `op` for command `ap_native`: command ap_native expected a value for key op but the IPC call used a bytes payload")"},
        IpcCase{"encoded_plugin", "/ipc/plugin%3Awindow%7Cstart_dragging", "application/json", "{}",
                "error", R"("Command plugin:window|start_dragging not allowed by ACL")"},
        IpcCase{"not_found", "/ipc/open_codex_install", "application/json", "{}", "error",
                R"("Command open_codex_install not found")"},
        IpcCase{"unreadable_json", "/ipc/ap_native", "application/json", "{op", "error",
                R"("invalid IPC request: the body is not JSON")"},
        // Deep enough to overflow the stack of any recursive walk over the payload.
        IpcCase{"deep_payload", "/ipc/ap_native", "application/json",
                R"({"op":"detect","payload":)" + std::string(100000, '[') +
                    std::string(100000, ']') + "}",
                "error", R"("invalid IPC request: the body is nested deeper than 64 levels")"},
        IpcCase{"deep_in_a_string_is_text", "/ipc/ap_native", "application/json",
                R"({"op":"nope","payload":")" + std::string(100, '[') + R"(\"{"})", "error",
                R"("unsupported native op: nope")"},
        IpcCase{"bad_escape", "/ipc/ap%2", "application/json", "{}", "error",
                R"("invalid IPC request: malformed percent-encoding")"}),
    [](const auto& case_info) { return case_info.param.label; });

TEST(SecurityHeaders, EveryResponseCarriesThemAndOnlyPagesANonce) {
  PageSettings page = test_page();
  page.api_base_url = "https://api.test:8443/v1/";
  const AppOrigin origin(fixture_assets(), test_client, page, "larkspan://app",
                         [] { return std::string(test_nonce); });
  // The tail shared by every policy: site_url and api_base_url appear only as origins, so the /v1/
  // path is dropped and the port kept.
  const std::string common =
      "; img-src 'self' data: https://site.test https://api.test:8443; font-src 'self' data:; "
      "connect-src 'self' https://site.test https://api.test:8443; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'";
  // Page policies add the nonce to script-src and style-src; asset and IPC policies carry no
  // nonce.
  const std::string nonce = "'nonce-" + std::string(test_nonce) + "'";
  const std::string page_policy =
      "default-src 'none'; script-src 'self' " + nonce + "; style-src 'self' " + nonce + common;
  const std::string asset_policy =
      "default-src 'none'; script-src 'self'; style-src 'self'" + common;

  struct Case {
    HttpResponse response;
    std::string policy;
    std::string cache;  // pages carry the key, and command answers what the page asked for
  };
  // An IPC answer gets the asset policy but, like pages, no-store.
  const Case responses[] = {
      {origin.handle({"GET", "/index.html", {}, ""}, no_commands), page_policy, "no-store"},
      {origin.handle({"GET", "/settings/profile", {}, ""}, no_commands), page_policy, "no-store"},
      {origin.handle({"GET", "/brand.js", {}, ""}, no_commands), asset_policy, ""},
      {origin.handle({"GET", "/brand/mark.svg", {}, ""}, no_commands), asset_policy, ""},
      {origin.ipc_response({.ok = true, .body = "null"}), asset_policy, "no-store"},
  };
  for (const auto& [response, policy, cache] : responses) {
    SCOPED_TRACE(response.body.substr(0, 40));
    EXPECT_EQ(header(response, "Content-Security-Policy"), policy);
    EXPECT_EQ(header(response, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(response, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(response, "Cache-Control"), cache);
  }
  // The page's own script tag carries the same nonce that its policy allows.
  const std::string body = responses[0].response.body;
  EXPECT_NE(body.find("<script nonce=\"" + std::string(test_nonce) + "\">"), std::string::npos);

  // By default every page gets a nonce of its own.
  const AppOrigin fresh(fixture_assets(), test_client, page, "larkspan://app");
  // Two requests for the same page give different policies, so the default generator makes a new
  // nonce for each page.
  EXPECT_NE(header(fresh.handle({"GET", "/", {}, ""}, no_commands), "Content-Security-Policy"),
            header(fresh.handle({"GET", "/", {}, ""}, no_commands), "Content-Security-Policy"));
}

TEST(SecurityHeaders, OnlyPlainHttpOriginsBecomeSources) {
  // Scheme and host are lowercased, and path, query and fragment dropped, while the port and IPv6
  // brackets are kept. Text that could break the policy, an empty host, a scheme other than http
  // or https, or no scheme at all gives "", so nothing is added as a source.
  const std::pair<std::string, std::string> cases[] = {
      {"https://Site.Test/path?q#f", "https://site.test"},
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321"},
      {"http://[::1]:80/", "http://[::1]:80"},
      {"https://site.test; script-src *", ""},
      {"https://site.test'unsafe-inline'", ""},
      {"https://", ""},
      {"javascript://x", ""},
      {"site.test", ""},
  };
  for (const auto& [url, source] : cases) EXPECT_EQ(url_origin(url), source) << url;
}

// Hex digits of either case decode; a bare "%", a truncated escape or non-hex digits give no value
// rather than partial text.
TEST(PercentDecode, DecodesComponents) {
  EXPECT_EQ(*percent_decode("plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(*percent_decode("a%2fb%20c"), "a/b c");
  EXPECT_FALSE(percent_decode("%").has_value());
  EXPECT_FALSE(percent_decode("%4").has_value());
  EXPECT_FALSE(percent_decode("%zz").has_value());
}

}  // namespace
}  // namespace larkspan::host
