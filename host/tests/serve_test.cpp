#include "host/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

constexpr std::string_view test_client = "window.__LARKSPAN__ = {};";

TEST(ServeKey, RandomHexAndConstantTimeCompare) {
  const std::string first = random_key();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, random_key());
  EXPECT_TRUE(keys_equal(first, first));
  EXPECT_FALSE(keys_equal(first.substr(1), first));
  EXPECT_FALSE(keys_equal("", ""));
}

TEST(ServeKey, QueryParameter) {
  EXPECT_EQ(query_parameter("/index.html?key=abc", "key"), "abc");
  EXPECT_EQ(query_parameter("/?x=1&key=a%62c#key=zzz", "key"), "abc");
  EXPECT_EQ(query_parameter("/?keys=1", "key"), std::nullopt);
  EXPECT_EQ(query_parameter("/#?key=abc", "key"), std::nullopt);
}

// One loopback server per test suite, on a free port.
class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto bound = ServeServer::bind(
        0, key,
        [](std::string origin) {
          return AppOrigin(fixture_assets(), test_client,
                           PageSettings{.site_url = "https://site.test",
                                        .api_base_url = "https://site.test",
                                        .version = "0.2.39",
                                        .key = key},
                           std::move(origin));
        },
        [](std::string_view name, const agents::CommandBody&) {
          return CommandOutcome{.ok = true, .body = "\"ran " + std::string(name) + "\""};
        });
    ASSERT_TRUE(bound.has_value());
    server = std::move(*bound).release();
    thread = new std::thread([] { server->run(); });
  }
  static void TearDownTestSuite() {
    server->stop();
    thread->join();
    delete thread;
    delete server;
  }

  struct Reply {
    int status = 0;
    std::string body;
    std::string outcome;
  };

  static Reply send(const std::string& method, const std::string& target,
                    const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", server->port());
    const auto result = method == "POST"
                            ? client.Post(target.c_str(), headers, "{}", "application/json")
                            : client.Get(target.c_str(), headers);
    if (!result) return {};
    return {result->status, result->body, result->get_header_value("X-Larkspan-Outcome")};
  }

  static std::string host() { return "127.0.0.1:" + std::to_string(server->port()); }

  static inline const std::string key = "0123456789abcdef0123456789abcdef";
  static inline ServeServer* server = nullptr;
  static inline std::thread* thread = nullptr;
};

TEST_F(ServeTest, PageUrlCarriesTheKey) {
  EXPECT_EQ(server->page_url(), "http://" + host() + "/index.html?key=" + key);
}

TEST_F(ServeTest, RefusesWhatLacksTheKeyOrComesFromElsewhere) {
  struct Case {
    std::string label;
    std::string method;
    std::string target;
    httplib::Headers headers;
    int status;
    std::string outcome;
  };
  const std::string port = std::to_string(server->port());
  const std::string own = "http://127.0.0.1:" + port;
  const std::vector<Case> cases = {
      {"page_with_key", "GET", "/index.html?key=" + key, {}, 200, ""},
      {"page_no_key", "GET", "/index.html", {}, 403, ""},
      {"page_wrong_key", "GET", "/?key=" + std::string(32, '0'), {}, 403, ""},
      {"fallback_page_no_key", "GET", "/some/route", {}, 403, ""},
      {"script_no_key", "GET", "/shim.js", {}, 200, ""},
      {"localhost_host", "GET", "/shim.js", {{"Host", "localhost:" + port}}, 200, ""},
      {"rebinding_host", "GET", "/index.html?key=" + key, {{"Host", "evil.test:" + port}}, 403, ""},
      {"other_port_host", "GET", "/shim.js", {{"Host", "127.0.0.1:1"}}, 403, ""},
      {"foreign_origin", "GET", "/shim.js", {{"Origin", "https://evil.test"}}, 403, ""},
      {"ipc_no_key", "POST", "/ipc/ap_native", {}, 403, ""},
      {"ipc_wrong_key", "POST", "/ipc/ap_native", {{"X-Larkspan-Key", "nope"}}, 403, ""},
      {"ipc_foreign_origin",
       "POST",
       "/ipc/ap_native",
       {{"X-Larkspan-Key", key}, {"Origin", "http://127.0.0.1:1"}},
       403,
       ""},
      {"ipc_null_origin",
       "POST",
       "/ipc/ap_native",
       {{"X-Larkspan-Key", key}, {"Origin", "null"}},
       403,
       ""},
      {"ipc_key_in_query_only", "POST", "/ipc/ap_native?key=" + key, {}, 403, ""},
      {"ipc_with_key",
       "POST",
       "/ipc/ap_native",
       {{"X-Larkspan-Key", key}, {"Origin", own}},
       200,
       "ok"},
  };
  for (const auto& c : cases) {
    const Reply reply = send(c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.label;
    EXPECT_EQ(reply.outcome, c.outcome) << c.label;
    if (c.status == 403) {
      EXPECT_EQ(reply.body.find("ran "), std::string::npos) << c.label;
    }
  }
}

TEST_F(ServeTest, PageGetsTheSettingsAndTheClient) {
  const Reply reply = send("GET", "/index.html?key=" + key, {});
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"key\":\"" + key + "\""), std::string::npos);
  EXPECT_NE(reply.body.find(std::string(test_client)), std::string::npos);
  EXPECT_LT(reply.body.find("__LARKSPAN_SETTINGS__"), reply.body.find("./shim.js"));
}

}  // namespace
}  // namespace larkspan::host
