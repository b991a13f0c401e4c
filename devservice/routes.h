#pragma once
// The HTTP face of the stand-in service: routes, CORS for the app's own origins, JSON errors.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "devservice/store.h"

namespace httplib {
class Server;
}

namespace larkspan::devservice {

struct RouteOptions {
  // Price list file, read on every request; the built-in list when empty.
  std::optional<std::filesystem::path> prices_file;
  // Adds /__test/telemetry and /__test/last-code.
  bool test_endpoints = false;
  // Receives log lines (issued codes, requests); nothing is logged when empty.
  std::function<void(const std::string&)> log;
};

// True for the app's origins: "larkspan://app" and loopback http origins on any port.
bool is_allowed_origin(std::string_view origin);

// True when a request's Host names this service: 127.0.0.1, localhost or the bound address,
// with the port it arrived on. Anything else is a page under a rebound name.
bool is_allowed_host(std::string_view host, std::string_view local_address, int local_port);

// True for "application/json", with or without parameters, in any letter case.
bool is_json_content_type(std::string_view content_type);

// The code identifier for an e-mail address (lower-cased) or a phone number with its country code.
std::string email_identifier(std::string_view email);
std::string phone_identifier(std::string_view country_code, std::string_view phone);

// Registers every route and the Host, content-type, CORS, error and logging handlers. The
// store must outlive the server.
void install_routes(httplib::Server& server, Store& store, RouteOptions options);

}  // namespace larkspan::devservice
