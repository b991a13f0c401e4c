/*
 * Maps the service's HTTP API onto the store: verification codes and sign-in by phone or e-mail,
 * API-key issuing, the account and balance, price and model lists, and telemetry. install_routes
 * builds one shared Service whose handlers all read and write through the same Store, then wraps
 * every route in server-wide hooks. A request first passes the pre-routing check of its Host
 * header and POST content type, then reaches its handler, then the post-routing hook that adds
 * CORS headers, while the error, exception and logger handlers shape failures and log. Error
 * bodies share the {"message": ...} shape that fail writes.
 */
#include "devservice/routes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "devservice/prices.h"

namespace larkspan::devservice {

namespace {

using nlohmann::json;

// Country code used when a phone request leaves it empty or out.
constexpr std::string_view default_country_code = "86";
// 4 MiB; larger bodies are refused by the library and answered 413 by the error handler below.
constexpr std::size_t max_body_bytes = 4 * 1024 * 1024;

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void fail(httplib::Response& res, int status, const std::string& message) {
  reply(res, status, {{"message", message}});
}

// Strips spaces, tabs, CR and LF at both ends only: "  a b " becomes "a b", and an all-blank text
// becomes empty.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// True for an empty text, so callers that need at least one digit check the length themselves.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_email(std::string_view email) {
  const auto at = email.find('@');
  if (email.size() > 254 || at == std::string_view::npos || at == 0 ||
      email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const auto domain = email.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.back() == '.') {
    return false;
  }
  return std::none_of(email.begin(), email.end(),
                      [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// Digits only, 4 to 20 of them; no plus sign, spaces or dashes.
bool valid_phone(std::string_view phone) {
  return phone.size() >= 4 && phone.size() <= 20 && all_digits(phone);
}

bool valid_country_code(std::string_view code) {
  return !code.empty() && code.size() <= 4 && all_digits(code);
}

// A string member, trimmed; absent when missing or not a string.
std::optional<std::string> string_field(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  // The trimmed value may be empty; callers that need content test for that separately.
  return trim(found->get_ref<const std::string&>());
}

// The request body as a JSON object; answers 400 and gives nothing otherwise.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res,
                                bool empty_is_object = false) {
  // Only routes that pass true accept a blank body as {}; elsewhere an empty body fails to parse
  // and gets the 400.
  if (empty_is_object && trim(req.body).empty()) return json::object();
  auto parsed = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    fail(res, 400, "request body must be a JSON object");
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> bearer(const httplib::Request& req) {
  const auto header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  // The scheme is matched case-insensitively and must be followed by something, so "Bearer" alone
  // or "Basic x" gives nothing; "bearer   tok " yields "tok" after trimming.
  if (header.size() <= scheme.size() || lower(header.substr(0, scheme.size())) != scheme) {
    return std::nullopt;
  }
  auto token = trim(std::string_view(header).substr(scheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

json nullable(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

json user_json(const User& user) {
  return {{"id", user.id},
          {"username", user.username},
          {"role", "user"},
          {"email", nullable(user.email)},
          {"phone", nullable(user.phone)}};
}

// Holds the store reference and route options shared by every handler; install captures this in
// each lambda.
class Service {
 public:
  Service(Store& store, RouteOptions options) : store_(store), options_(std::move(options)) {}

  void log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  // Store failures are the service's own fault: logged, answered 500 without detail.
  void internal_error(httplib::Response& res, const Error& error) const {
    log("error: " + error.message);
    fail(res, 500, "internal error");
  }

  // Shared by the phone and e-mail code routes. When the store declines because a code was sent
  // recently, the wait it reports goes both into a Retry-After header and into the 429 message.
  void send_code(const std::string& identifier, httplib::Response& res) const {
    auto request = store_.request_code(identifier);
    if (!request) return internal_error(res, request.error());
    if (!request->sent) {
      res.set_header("Retry-After", std::to_string(request->retry_after));
      return fail(res, 429,
                  "please wait " + std::to_string(request->retry_after) +
                      " seconds before requesting another code");
    }
    // There is no real SMS or mail delivery: the log is where the code arrives.
    log("verification code for " + identifier + ": " + request->code);
    reply(res, 200,
          {{"success", true},
           {"message", "verification code sent"},
           {"expires_in", code_lifetime_seconds}});
  }

  // identity arrives with its key and phone or e-mail already set; the two register fields default
  // to empty strings, and only the accepted check goes on to reply with the token.
  void sign_in(Identity identity, const json& body, httplib::Response& res) const {
    const auto code = string_field(body, "verify_code");
    if (!code || code->empty()) return fail(res, 400, "verify_code is required");
    identity.register_source = string_field(body, "register_source").value_or("");
    identity.register_language = string_field(body, "register_language").value_or("");
    auto outcome = store_.sign_in(identity, *code);
    if (!outcome) return internal_error(res, outcome.error());
    // Every non-accepted outcome is a client error answered 400, except too many attempts, which
    // is 429 like the send rate limit.
    switch (outcome->check) {
      case CodeCheck::not_requested:
        return fail(res, 400, "no verification code was requested; request a new code");
      case CodeCheck::mismatch:
        return fail(res, 400, "invalid verification code");
      case CodeCheck::expired:
        return fail(res, 400, "verification code has expired; request a new code");
      case CodeCheck::too_many_attempts:
        return fail(res, 429, "too many wrong attempts; request a new code");
      case CodeCheck::accepted:
        break;
    }
    // Dereferenced only after the accepted case; the reply repeats id and username at the top
    // level next to the full user object.
    const User& user = *outcome->user;
    reply(res, 200,
          {{"token", outcome->token},
           {"user_id", user.id},
           {"username", user.username},
           {"user", user_json(user)}});
  }

  // The signed-in user of the request; answers 401 and gives nothing otherwise.
  std::optional<User> signed_in_user(const httplib::Request& req, httplib::Response& res) const {
    const auto token = bearer(req);
    if (!token) {
      fail(res, 401, "unauthorized: missing bearer token");
      return std::nullopt;
    }
    auto user = store_.user_for_token(*token);
    if (!user) {
      internal_error(res, user.error());
      return std::nullopt;
    }
    // For an unknown token the store gives an empty optional: the 401 is written here and
    // returning *user passes that empty value on, so the caller just returns.
    if (!*user) fail(res, 401, "unauthorized: invalid or expired token");
    return *user;
  }

  // Phone sign-in reads a JSON body while the phone code request reads query parameters; both
  // build the same "+country phone" key, so a code sent by one is checked by the other.
  void install(httplib::Server& server) {
    server.Get("/auth/sendsms", [this](const httplib::Request& req, httplib::Response& res) {
      const auto phone = trim(req.get_param_value("phonenumber"));
      auto country = trim(req.get_param_value("country_code"));
      if (country.empty()) country = default_country_code;
      if (!valid_phone(phone)) return fail(res, 400, "invalid phone number");
      if (!valid_country_code(country)) return fail(res, 400, "invalid country code");
      send_code(phone_identifier(country, phone), res);
    });

    server.Post("/auth/emailVerifyCode",
                [this](const httplib::Request& req, httplib::Response& res) {
                  const auto body = object_body(req, res);
                  if (!body) return;
                  const auto email = string_field(*body, "to_email");
                  if (!email || !valid_email(*email))
                    return fail(res, 400, "invalid e-mail address");
                  send_code(email_identifier(*email), res);
                });

    server.Post("/auth/smsSignIn", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = object_body(req, res);
      if (!body) return;
      const auto phone = string_field(*body, "phonenumber");
      auto country = string_field(*body, "country_code").value_or("");
      if (country.empty()) country = default_country_code;
      if (!phone || !valid_phone(*phone)) return fail(res, 400, "invalid phone number");
      if (!valid_country_code(country)) return fail(res, 400, "invalid country code");
      Identity identity;
      identity.key = phone_identifier(country, *phone);
      identity.phone = *phone;
      identity.country_code = country;
      sign_in(std::move(identity), *body, res);
    });

    server.Post("/auth/emailSignIn", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = object_body(req, res);
      if (!body) return;
      const auto email = string_field(*body, "email");
      if (!email || !valid_email(*email)) return fail(res, 400, "invalid e-mail address");
      Identity identity;
      identity.key = email_identifier(*email);
      // The stored e-mail is the lowercased, trimmed key, not the text as sent.
      identity.email = identity.key;
      sign_in(std::move(identity), *body, res);
    });

    server.Post(
        "/admin/api-keys/issue", [this](const httplib::Request& req, httplib::Response& res) {
          const auto user = signed_in_user(req, res);
          if (!user) return;
          // Issuing needs a signed-in user's bearer token; the body is optional, its name defaults
          // to "API key" and may be at most 100 bytes.
          const auto body = object_body(req, res, /*empty_is_object=*/true);
          if (!body) return;
          auto name = string_field(*body, "name").value_or("");
          if (name.empty()) name = "API key";
          if (name.size() > 100) return fail(res, 400, "name is too long");
          auto issued = store_.issue_key(user->id, name);
          if (!issued) return internal_error(res, issued.error());
          reply(res, 200, {{"id", issued->id}, {"name", issued->name}, {"api_key", issued->key}});
        });

    server.Get("/api/user/me", [this](const httplib::Request& req, httplib::Response& res) {
      const auto user = signed_in_user(req, res);
      if (!user) return;
      reply(res, 200,
            {{"user_id", user->id},
             {"id", user->id},
             {"username", user->username},
             {"phone", nullable(user->phone)},
             {"country_code", nullable(user->country_code)},
             {"email", nullable(user->email)},
             {"role", "user"}});
    });

    server.Get("/v1/billing/me/balance", [this](const httplib::Request& req,
                                                httplib::Response& res) {
      const auto user = signed_in_user(req, res);
      if (!user) return;
      // Every account is its own single organisation, named by the user id.
      if (req.has_param("org_id") && req.get_param_value("org_id") != std::to_string(user->id)) {
        return fail(res, 404, "organization not found");
      }
      // Cents become dollars as a double: 2500 cents is 25 in both available_balance and
      // balance.value.
      const double amount = static_cast<double>(user->balance_cents) / 100.0;
      reply(res, 200,
            {{"data",
              {{"available_balance", amount},
               {"frozen_balance", 0},
               {"balance", {{"value", amount}, {"currency", "USD"}}}}}});
    });

    server.Get("/v1/models/pricing", [this](const httplib::Request&, httplib::Response& res) {
      // current_price_list re-reads the price file on each request, so a file that breaks after
      // start-up gives 500 here.
      auto prices = current_price_list(options_.prices_file);
      if (!prices) return internal_error(res, prices.error());
      reply(res, 200, *prices);
    });

    server.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      // The bearer value is checked by is_valid_api_key rather than as a session token, and a
      // missing or unknown key both answer 401 with one message.
      const auto key = bearer(req);
      if (!key) return fail(res, 401, "invalid api key");
      auto valid = store_.is_valid_api_key(*key);
      if (!valid) return internal_error(res, valid.error());
      if (!*valid) return fail(res, 401, "invalid api key");
      auto prices = current_price_list(options_.prices_file);
      if (!prices) return internal_error(res, prices.error());
      reply(res, 200, model_list(*prices));
    });

    server.Post("/api/v1/telemetry/events",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // The body is parsed only to reject non-objects; the raw text, not the parsed
                  // value, is what the store keeps.
                  if (!object_body(req, res)) return;
                  if (auto stored = store_.add_telemetry(req.body); !stored) {
                    return internal_error(res, stored.error());
                  }
                  reply(res, 200, {{"accepted", true}});
                });

    // Added only when enabled, so otherwise these paths fall through to the 404 of the error
    // handler.
    if (options_.test_endpoints) install_test_endpoints(server);

    // Answers any preflight: requests without Origin get only the Allow header, allowed origins
    // also get the CORS method, header and max-age headers, and other origins get 403.
    server.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
      const auto origin = req.get_header_value("Origin");
      if (!origin.empty() && !is_allowed_origin(origin)) {
        return fail(res, 403, "origin not allowed");
      }
      res.status = 204;
      res.set_header("Allow", "GET, POST, OPTIONS");
      if (!origin.empty()) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
        res.set_header("Access-Control-Max-Age", "600");
      }
    });
  }

  void install_test_endpoints(httplib::Server& server) {
    server.Get("/__test/telemetry", [this](const httplib::Request&, httplib::Response& res) {
      auto bodies = store_.telemetry();
      if (!bodies) return internal_error(res, bodies.error());
      auto list = json::array();
      // Stored bodies are parsed again without exceptions, so the list mirrors what was posted.
      for (const auto& body : *bodies) list.push_back(json::parse(body, nullptr, false));
      reply(res, 200, list);
    });

    server.Get("/__test/last-code", [this](const httplib::Request& req, httplib::Response& res) {
      const auto identifier = trim(req.get_param_value("identifier"));
      auto country = trim(req.get_param_value("country_code"));
      if (country.empty()) country = default_country_code;
      if (identifier.empty()) return fail(res, 400, "identifier is required");
      // Any identifier with @ is treated as an e-mail; everything else is a phone number under
      // country_code, default 86, matching the keys the sign-in routes build.
      const auto key = identifier.find('@') != std::string::npos
                           ? email_identifier(identifier)
                           : phone_identifier(country, identifier);
      const auto code = store_.last_code(key);
      if (!code) return fail(res, 404, "no code issued for " + key);
      reply(res, 200, {{"identifier", key}, {"code", *code}});
    });
  }

 private:
  // Not owned: the caller of install_routes must keep the store alive while the server runs.
  Store& store_;
  RouteOptions options_;
};

}  // namespace

bool is_allowed_origin(std::string_view origin) {
  if (origin == "larkspan://app") return true;
  for (const std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!origin.starts_with(prefix)) continue;
    const auto port = origin.substr(prefix.size());
    if (port.empty() || port.size() > 5 || port.front() == '0' || !all_digits(port)) return false;
    unsigned value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    return value <= 65535;
  }
  return false;
}

bool is_allowed_host(std::string_view host, std::string_view local_address, int local_port) {
  const std::string given = lower(host);
  const std::string port = ":" + std::to_string(local_port);
  const std::string bound = local_address.find(':') != std::string_view::npos
                                ? "[" + lower(local_address) + "]"
                                : lower(local_address);
  for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), bound}) {
    if (given == name + port || (local_port == 80 && given == name)) return true;
  }
  return false;
}

// Parameters after ; are dropped and case ignored, so "Application/JSON; charset=utf-8" counts; an
// empty header does not.
bool is_json_content_type(std::string_view content_type) {
  return lower(trim(content_type.substr(0, content_type.find(';')))) == "application/json";
}

std::string email_identifier(std::string_view email) { return lower(trim(email)); }

std::string phone_identifier(std::string_view country_code, std::string_view phone) {
  return "+" + trim(country_code) + " " + trim(phone);
}

void install_routes(httplib::Server& server, Store& store, RouteOptions options) {
  // The service object lives as long as the handlers that capture it.
  auto service = std::make_shared<Service>(store, std::move(options));
  service->install(server);

  server.set_payload_max_length(max_body_bytes);

  // Both checks look at the head only, before any body is read.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // A DNS-rebinding page reaches this port under its own host name.
    if (!is_allowed_host(req.get_header_value("Host"), req.local_addr, req.local_port)) {
      // Checked before routing, so even unknown paths under a foreign Host get 403 instead of 404.
      fail(res, 403, "unknown host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Any website may POST text/plain, form or untyped bodies here without a preflight; the
    // service's own calls all send JSON.
    if (req.method == "POST" && !is_json_content_type(req.get_header_value("Content-Type"))) {
      fail(res, 415, "the request body must be application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const auto origin = req.get_header_value("Origin");
    if (!origin.empty() && is_allowed_origin(origin)) {
      res.set_header("Access-Control-Allow-Origin", origin);
    }
    // Set on every response, since Access-Control-Allow-Origin depends on the request's Origin and
    // caches must not share one answer across origins.
    res.set_header("Vary", "Origin");
  });

  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        // A body already written by a handler through fail is kept; only library-generated errors
        // with no body get a JSON message here.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404:
            fail(res, 404, "not found: " + req.method + " " + req.path);
            break;
          case 413:
            fail(res, 413, "request body too large");
            break;
          case 400:
            fail(res, 400, "bad request: " + req.method + " " + req.path);
            break;
          default:
            fail(res, res.status, "HTTP " + std::to_string(res.status));
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler(
      [service](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          service->log(std::string("error: ") + e.what());
        } catch (...) {
          service->log("error: unknown exception");
        }
        // The exception text goes to the log only; the client always sees the same 500 body.
        fail(res, 500, "internal error");
      });

  server.set_logger([service](const httplib::Request& req, const httplib::Response& res) {
    service->log(req.method + " " + req.path + " " + std::to_string(res.status));
  });
}

}  // namespace larkspan::devservice
