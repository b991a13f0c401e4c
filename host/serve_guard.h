#pragma once
// The checks in front of `serve` mode's origin, on a request's head alone: the host and origin
// it names, and the per-run key that only the page's holder has.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/one_time_links.h"
#include "host/origin.h"

namespace larkspan::host {

// The page's event stream: a GET with the key, answered with server-sent events, one per
// message of the agent watch, until either side ends it.
inline constexpr std::string_view events_path = "/events";

// Compares in time that does not depend on where the texts differ.
bool keys_equal(std::string_view given, std::string_view expected);

// The values of one query parameter of a request target, as they stand (not decoded).
std::vector<std::string_view> query_values(std::string_view target, std::string_view name);
// The value of one query parameter of a request target, percent-decoded; the first one.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// A plain-text answer with the given status.
HttpResponse text_response(int status, std::string text);

// The checks in front of the origin, on the request head alone; a refusal is a 403 response, or
// 400 for a head with two of a field the checks read.
class ServeGuard {
 public:
  ServeGuard(int port, std::string key);
  std::optional<HttpResponse> refuse(const HttpRequest& request, const AppOrigin& origin) const;
  // Whether the request passes only with the key: a command, or a page.
  static bool needs_key(const HttpRequest& request, const AppOrigin& origin);
  // A one-time target that leads to the page without naming the key (one_time_links.h).
  std::string one_time_target() { return one_time_links_->issue(); }

 private:
  std::shared_ptr<OneTimeLinks> one_time_links_ = std::make_shared<OneTimeLinks>();
  std::string key_;
  std::string host_ip_;
  std::string host_name_;
  std::string origin_ip_;
  std::string origin_name_;
};

}  // namespace larkspan::host
