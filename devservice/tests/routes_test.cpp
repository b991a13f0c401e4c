/*
 * Exercises the HTTP routes end to end against a real server bound to a free loopback port, with a
 * fresh in-memory Store per Service. Service wires the Store into install_routes, collects log
 * lines under a mutex and runs the listen loop on its own thread. get and post open a new client
 * for each call and parse the reply body into a Reply. The tests cover the e-mail and SMS sign-in
 * flows through key issue, error messages and status codes, CORS, Host filtering, the JSON
 * content-type rule, the price file and telemetry.
 */
#include "devservice/routes.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace ds = larkspan::devservice;
using nlohmann::json;

namespace {

// The routes on a real loopback server with an in-memory database.
class Service {
 public:
  // remember_codes follows test_endpoints, so the last-code route has codes to return only when it
  // is installed.
  explicit Service(ds::RouteOptions options = {}, std::optional<std::string> fixed_code = {}) {
    ds::StoreConfig config;
    config.fixed_code = std::move(fixed_code);
    config.remember_codes = options.test_endpoints;
    auto opened = ds::Store::open(std::move(config));
    if (!opened) throw std::runtime_error(opened.error().message);
    store_ = std::move(*opened);
    // Replaces any log set by the caller. The lambda captures this, which is why copying is
    // deleted below; deleting the copy operations also removes the implicit moves.
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_ += line + "\n";
    };
    ds::install_routes(server_, *store_, std::move(options));
    // A port of 0 or below means binding failed.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind");
    // listen_after_bind blocks, so it runs on its own thread, and the loop waits until the server
    // reports running so that the first request is not refused.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Service() {
    // stop() makes listen_after_bind return, after which the thread can be joined.
    server_.stop();
    thread_.join();
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
  std::string log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

 private:
  // Declared before server_, so it is destroyed after the server, as install_routes requires.
  std::unique_ptr<ds::Store> store_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex log_mutex_;
  std::string log_;
};

struct Reply {
  int status = 0;
  json body;
  httplib::Headers headers;
};

Reply to_reply(const httplib::Result& result) {
  // A failed connection gives status 0 and a null body. Passing false to parse turns a non-JSON
  // body into a discarded value instead of an exception.
  if (!result) return Reply{0, nullptr, {}};
  return Reply{result->status, json::parse(result->body, nullptr, false), result->headers};
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

Reply get(const Service& service, const std::string& path, const httplib::Headers& headers = {}) {
  auto client = service.client();
  return to_reply(client.Get(path, headers));
}

Reply post(const Service& service, const std::string& path, const std::string& body,
           const httplib::Headers& headers = {}) {
  auto client = service.client();
  return to_reply(client.Post(path, headers, body, "application/json"));
}

std::string last_code(const Service& service, const std::string& query) {
  // Reads the clear code through the test-only route; the result is empty when the reply has no
  // code field.
  const auto reply = get(service, "/__test/last-code?" + query);
  EXPECT_EQ(reply.status, 200) << reply.body.dump();
  return reply.body.value("code", "");
}

// One sign-in channel: how to request a code, the query that finds it, the sign-in body and path,
// the identifier expected in the log line, and the phone and email expected from /api/user/me,
// which are null when absent.
struct Flow {
  const char* name;
  std::function<Reply(const Service&)> send_code;
  std::string code_query;
  std::function<json(const std::string& code)> sign_in_body;
  std::string sign_in_path;
  std::string log_identifier;
  json expected_phone;
  json expected_email;
};

TEST(Routes, SignInFlowsEndWithAWorkingApiKey) {
  const Flow flows[] = {
      {"e-mail",
       [](const Service& s) {
         // The mixed case checks that the code is filed under the lower-cased address used in the
         // query that follows.
         return post(s, "/auth/emailVerifyCode", R"({"to_email":"Alice@Example.com"})");
       },
       "identifier=alice%40example.com",
       [](const std::string& code) {
         return json{{"email", "alice@example.com"},
                     {"verify_code", code},
                     {"register_source", "larkspan-desktop"},
                     {"register_language", "en"}};
       },
       "/auth/emailSignIn", "alice@example.com", nullptr, "alice@example.com"},
      {"SMS",
       [](const Service& s) {
         // The log identifier for this flow is "+86 13800000000": a plus sign, the country code, a
         // blank and the number.
         return get(s, "/auth/sendsms?phonenumber=13800000000&country_code=86");
       },
       "identifier=13800000000&country_code=86",
       [](const std::string& code) {
         return json{{"phonenumber", "13800000000"},
                     {"country_code", "86"},
                     {"verify_code", code},
                     {"register_source", "larkspan-desktop"},
                     {"register_language", "zh-CN"}};
       },
       "/auth/smsSignIn", "+86 13800000000", "13800000000", nullptr},
  };
  for (const auto& flow : flows) {
    SCOPED_TRACE(flow.name);
    ds::RouteOptions options;
    options.test_endpoints = true;
    // A new Service for each flow, so each flow starts from an empty database.
    Service service(options);

    const auto sent = flow.send_code(service);
    ASSERT_EQ(sent.status, 200) << sent.body.dump();
    const auto code = last_code(service, flow.code_query);
    ASSERT_EQ(code.size(), 6u);
    // The log line carries both the identifier and the clear code.
    EXPECT_NE(service.log().find("verification code for " + flow.log_identifier + ": " + code),
              std::string::npos)
        << service.log();

    const auto signed_in = post(service, flow.sign_in_path, flow.sign_in_body(code).dump());
    ASSERT_EQ(signed_in.status, 200) << signed_in.body.dump();
    const auto token = signed_in.body.at("token").get<std::string>();
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(signed_in.body.at("user_id").is_number_integer());
    EXPECT_TRUE(signed_in.body.at("username").is_string());
    EXPECT_EQ(signed_in.body.at("user").at("role"), "user");
    EXPECT_EQ(signed_in.body.at("user").at("username"), signed_in.body.at("username"));
    // The token and key must never reach the log.
    EXPECT_EQ(service.log().find(token), std::string::npos);

    // The key-issue route takes the sign-in token, and the key it returns is then used only
    // against /v1/models.
    const auto issued =
        post(service, "/admin/api-keys/issue", R"({"name":"Larkspan Desktop"})", bearer(token));
    ASSERT_EQ(issued.status, 200) << issued.body.dump();
    EXPECT_EQ(issued.body.at("name"), "Larkspan Desktop");
    const auto key = issued.body.at("api_key").get<std::string>();

    const auto me = get(service, "/api/user/me", bearer(token));
    ASSERT_EQ(me.status, 200) << me.body.dump();
    EXPECT_EQ(me.body.at("user_id"), signed_in.body.at("user_id"));
    EXPECT_EQ(me.body.at("id"), signed_in.body.at("user_id"));
    EXPECT_EQ(me.body.at("phone"), flow.expected_phone);
    EXPECT_EQ(me.body.at("email"), flow.expected_email);

    const auto balance = get(service, "/v1/billing/me/balance", bearer(token));
    ASSERT_EQ(balance.status, 200) << balance.body.dump();
    // Matches the default starting_balance_cents of 2500, read as dollars.
    EXPECT_DOUBLE_EQ(balance.body.at("data").at("available_balance").get<double>(), 25.0);
    EXPECT_EQ(balance.body.at("data").at("balance").at("currency"), "USD");
    // dump() of the numeric id gives its digits, so this org_id names the signed-in user; any
    // other org_id gives 404.
    const auto own_org = "/v1/billing/me/balance?org_id=" + me.body.at("id").dump();
    EXPECT_EQ(get(service, own_org, bearer(token)).status, 200);
    EXPECT_EQ(get(service, "/v1/billing/me/balance?org_id=other", bearer(token)).status, 404);

    const auto models = get(service, "/v1/models", bearer(key));
    ASSERT_EQ(models.status, 200) << models.body.dump();
    EXPECT_EQ(models.body.at("object"), "list");
    EXPECT_FALSE(models.body.at("data").empty());
    EXPECT_EQ(service.log().find(key), std::string::npos);

    // The sign-in token is not an API key, and the key is not a sign-in token.
    EXPECT_EQ(get(service, "/v1/models", bearer(token)).status, 401);
    // An API key is refused on the account routes, just as the token is refused on /v1/models.
    EXPECT_EQ(get(service, "/api/user/me", bearer(key)).status, 401);
  }
}

TEST(Routes, ErrorReplies) {
  // The fixed code makes the right and wrong codes known in advance. This first request also opens
  // the 60-second resend window that the "resend too soon" case depends on.
  Service service({}, "123456");
  ASSERT_EQ(post(service, "/auth/emailVerifyCode", R"({"to_email":"bob@example.com"})").status,
            200);

  struct Case {
    const char* name;
    std::function<Reply()> call;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"wrong code",
       [&] {
         return post(service, "/auth/emailSignIn",
                     R"({"email":"bob@example.com","verify_code":"654321"})");
       },
       400, "invalid verification code"},
      {"no code requested",
       [&] {
         return post(service, "/auth/smsSignIn",
                     R"({"phonenumber":"13900000000","verify_code":"123456"})");
       },
       400, "no verification code was requested; request a new code"},
      {"missing verify_code",
       [&] { return post(service, "/auth/emailSignIn", R"({"email":"bob@example.com"})"); }, 400,
       "verify_code is required"},
      {"bad JSON", [&] { return post(service, "/auth/emailSignIn", "{\"email\":"); }, 400,
       "request body must be a JSON object"},
      {"JSON that is not an object",
       [&] { return post(service, "/auth/emailVerifyCode", R"(["bob@example.com"])"); }, 400,
       "request body must be a JSON object"},
      {"bad e-mail",
       [&] { return post(service, "/auth/emailVerifyCode", R"({"to_email":"bob"})"); }, 400,
       "invalid e-mail address"},
      {"bad phone number", [&] { return get(service, "/auth/sendsms?phonenumber=%2B86%20138"); },
       400, "invalid phone number"},
      {"resend too soon",
       [&] { return post(service, "/auth/emailVerifyCode", R"({"to_email":"BOB@example.com"})"); },
       429, "please wait 60 seconds before requesting another code"},
      {"missing token", [&] { return get(service, "/api/user/me"); }, 401,
       "unauthorized: missing bearer token"},
      {"unknown token", [&] { return get(service, "/v1/billing/me/balance", bearer("nope")); }, 401,
       "unauthorized: invalid or expired token"},
      {"key issue without token",
       [&] { return post(service, "/admin/api-keys/issue", R"({"name":"x"})"); }, 401,
       "unauthorized: missing bearer token"},
      {"models without key", [&] { return get(service, "/v1/models"); }, 401, "invalid api key"},
      {"models with unknown key", [&] { return get(service, "/v1/models", bearer("sk-ls-x")); },
       401, "invalid api key"},
      {"unknown route", [&] { return get(service, "/v2/nothing"); }, 404,
       "not found: GET /v2/nothing"},
      {"test routes are off", [&] { return get(service, "/__test/telemetry"); }, 404,
       "not found: GET /__test/telemetry"},
  };
  // Every error reply must be a JSON object whose message field is exactly the expected text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.call();
    EXPECT_EQ(reply.status, c.status);
    ASSERT_TRUE(reply.body.is_object()) << reply.body.dump();
    EXPECT_EQ(reply.body.value("message", ""), c.message);
  }
}

TEST(Routes, CodeIsSingleUseOverHttp) {
  Service service({}, "123456");
  // No country_code is sent here, yet the sign-in with country_code 86 succeeds, and repeating the
  // same body fails because the code is now used.
  ASSERT_EQ(get(service, "/auth/sendsms?phonenumber=13800000000").status, 200);
  const auto body = R"({"phonenumber":"13800000000","country_code":"86","verify_code":"123456"})";
  EXPECT_EQ(post(service, "/auth/smsSignIn", body).status, 200);
  EXPECT_EQ(post(service, "/auth/smsSignIn", body).status, 400);
}

TEST(Routes, CorsAnswersOnlyTheAppOrigins) {
  Service service;
  struct Case {
    std::string origin;
    bool allowed;
  };
  // Only exact forms pass: the port must be present, between 1 and 65535 and without leading
  // zeros. A trailing slash, https, a longer host name, upper case or the "null" origin all fail.
  const Case cases[] = {
      {"larkspan://app", true},
      {"http://127.0.0.1:5173", true},
      {"http://localhost:1", true},
      {"http://localhost:65535", true},
      {"http://localhost:65536", false},
      {"http://localhost", false},
      {"http://localhost:080", false},
      {"https://127.0.0.1:5173", false},
      {"http://127.0.0.1.evil.example:80", false},
      {"http://localhost:5173/", false},
      {"larkspan://app.evil", false},
      {"LARKSPAN://APP", false},
      {"null", false},
      {"http://evil.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(ds::is_allowed_origin(c.origin), c.allowed);

    auto client = service.client();
    const httplib::Headers preflight_headers = {
        {"Origin", c.origin},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "authorization, content-type"}};
    // A preflight for the key-issue route, asking for the two headers a browser sends with a
    // bearer token and a JSON body.
    const auto preflight = client.Options("/admin/api-keys/issue", preflight_headers);
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, c.allowed ? 204 : 403);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"),
              c.allowed ? c.origin : "");
    if (c.allowed) {
      EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"),
                std::string::npos);
      const auto allowed_headers = preflight->get_header_value("Access-Control-Allow-Headers");
      EXPECT_NE(allowed_headers.find("Authorization"), std::string::npos);
      EXPECT_NE(allowed_headers.find("Content-Type"), std::string::npos);
    } else {
      EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Methods"));
    }

    // Error replies carry the header too, or the page could not read their message.
    const auto actual = get(service, "/api/user/me", {{"Origin", c.origin}});
    // The route refuses the request without a token, and the CORS header is still checked on that
    // error reply.
    EXPECT_EQ(actual.status, 401);
    const auto found = actual.headers.find("Access-Control-Allow-Origin");
    EXPECT_EQ(found != actual.headers.end() ? found->second : "", c.allowed ? c.origin : "");
  }
}

TEST(Routes, AnswersOnlyItsOwnHostNames) {
  struct Case {
    std::string host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:4321", true},       {"localhost:4321", true},
      {"LOCALHOST:4321", true},       {"127.0.0.2:4321", true},
      {"127.0.0.1:4322", false},      {"127.0.0.1", false},
      {"evil.example:4321", false},   {"", false},
      {"localhost:4321.evil", false}, {"127.0.0.1:4321 ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ds::is_allowed_host(c.host, "127.0.0.2", 4321), c.allowed) << c.host;
  }
  // IPv6 hosts are matched in brackets, and a Host without a port is accepted when the local port
  // is 80.
  EXPECT_TRUE(ds::is_allowed_host("[::1]:4321", "::1", 4321));
  EXPECT_TRUE(ds::is_allowed_host("localhost", "127.0.0.1", 80));

  // A page under a rebound name gets nothing: no code, no data.
  Service service;
  // An explicit Host header replaces the client's own; the reply is 403 and no code is issued or
  // logged.
  const auto rebound = post(service, "/auth/emailVerifyCode", R"({"to_email":"a@example.com"})",
                            {{"Host", "evil.example"}});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(get(service, "/v1/models/pricing", {{"Host", "evil.example:80"}}).status, 403);
  EXPECT_EQ(service.log().find("verification code for"), std::string::npos);
}

TEST(Routes, PostsMustBeJson) {
  Service service;
  auto client = service.client();
  // What a cross-site form or a fetch without a preflight can send.
  for (const std::string type : {"text/plain", "application/x-www-form-urlencoded",
                                 "multipart/form-data; boundary=x", "", "application/jsonx"}) {
    const auto reply =
        client.Post("/auth/emailVerifyCode", R"({"to_email":"a@example.com"})", type.c_str());
    ASSERT_TRUE(reply) << type;
    EXPECT_EQ(reply->status, 415) << type;
  }
  EXPECT_EQ(service.log().find("verification code for"), std::string::npos);
  // Matching ignores letter case and parameters.
  const auto json_reply = client.Post("/auth/emailVerifyCode", R"({"to_email":"a@example.com"})",
                                      "Application/JSON; charset=utf-8");
  ASSERT_TRUE(json_reply);
  EXPECT_EQ(json_reply->status, 200);
  EXPECT_TRUE(ds::is_json_content_type("application/json"));
  // The type must open the header value; application/json mentioned inside a parameter does not
  // count.
  EXPECT_FALSE(ds::is_json_content_type("text/plain; x=application/json"));
}

// The file is read on each request, so edits take effect without a restart, and a file that no
// longer parses gives 500 with a generic message.
TEST(Routes, PriceListComesFromTheFileAndFollowsEdits) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("larkspan-routes-prices-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << R"({"models":[{"id":"gpt-x","owned_by":"openai","discount_rate":0.2}]})";
  ds::RouteOptions options;
  options.prices_file = path;
  Service service(options, "123456");

  auto pricing = get(service, "/v1/models/pricing");
  ASSERT_EQ(pricing.status, 200);
  ASSERT_EQ(pricing.body.at("models").size(), 1u);
  EXPECT_EQ(pricing.body["models"][0]["id"], "gpt-x");
  EXPECT_DOUBLE_EQ(pricing.body["models"][0]["discount_rate"].get<double>(), 0.2);

  // Rewritten as a bare array, the other shape the loader accepts.
  std::ofstream(path, std::ios::trunc) << R"([{"id":"claude-y","owned_by":"anthropic"}])";
  pricing = get(service, "/v1/models/pricing");
  ASSERT_EQ(pricing.status, 200);
  EXPECT_EQ(pricing.body["models"][0]["id"], "claude-y");

  std::ofstream(path, std::ios::trunc) << "{broken";
  pricing = get(service, "/v1/models/pricing");
  EXPECT_EQ(pricing.status, 500);
  EXPECT_EQ(pricing.body.value("message", ""), "internal error");
  std::filesystem::remove(path);
}

// Without prices_file the built-in list is served, and the route needs no bearer token.
TEST(Routes, DefaultPriceListNeedsNoCredentials) {
  Service service;
  const auto pricing = get(service, "/v1/models/pricing");
  ASSERT_EQ(pricing.status, 200);
  EXPECT_GE(pricing.body.at("models").size(), 5u);
}

// Bodies are listed in the order they were posted and exactly as sent, including the empty object;
// the non-JSON body gets 400 and is not stored.
TEST(Routes, TelemetryIsStoredAndListed) {
  ds::RouteOptions options;
  options.test_endpoints = true;
  Service service(options);
  const json first = {
      {"eventId", "evt_1"}, {"event", "desktop.app_opened"}, {"properties", {{"language", "en"}}}};
  ASSERT_EQ(post(service, "/api/v1/telemetry/events", first.dump()).status, 200);
  ASSERT_EQ(post(service, "/api/v1/telemetry/events", "{}").status, 200);
  EXPECT_EQ(post(service, "/api/v1/telemetry/events", "not json").status, 400);

  const auto listed = get(service, "/__test/telemetry");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, json::array({first, json::object()}));
}

// Gives 404 when no code was issued for the identifier and 400 when the identifier parameter is
// missing.
TEST(Routes, LastCodeNeedsAnIssuedCode) {
  ds::RouteOptions options;
  options.test_endpoints = true;
  Service service(options);
  EXPECT_EQ(get(service, "/__test/last-code?identifier=nobody%40example.com").status, 404);
  EXPECT_EQ(get(service, "/__test/last-code").status, 400);
}

}  // namespace
