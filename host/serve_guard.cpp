#include "host/serve_guard.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>

namespace larkspan::host {
namespace {

// Where the page keeps the key after it took it out of the address bar (this tab only).
constexpr std::string_view session_key_item = "larkspan.serve.key";

HttpResponse forbidden() { return text_response(403, "forbidden"); }
HttpResponse bad_request() { return text_response(400, "bad request"); }

std::size_t count_headers(const HttpHeaders& headers, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [name](const HttpHeader& header) {
        return boost::beast::iequals(header.name,
                                     boost::beast::string_view(name.data(), name.size()));
      }));
}

// A page asked for without the key: a reload of a page that has taken the key out of its
// address. The tab's own copy of the key, if it has one, brings it back once.
HttpResponse key_recovery_page() {
  const std::string nonce = random_key();
  HttpResponse response{
      .status = 403,
      .headers = {{"Content-Type", "text/html; charset=utf-8"},
                  {"Cache-Control", "no-store"},
                  {"Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce +
                                                  "'; base-uri 'none'; frame-ancestors 'none'"},
                  {"Referrer-Policy", "no-referrer"},
                  {"X-Content-Type-Options", "nosniff"},
                  {"X-Frame-Options", "DENY"}},
      .body = "<!doctype html><meta charset=\"utf-8\"><title>Larkspan</title><script nonce=\"" +
              nonce + "\">try{var k=sessionStorage.getItem(\"" + std::string(session_key_item) +
              "\"),u=new URL(location.href);if(k&&!u.searchParams.has(\"key\")){"
              "u.searchParams.set(\"key\",k);location.replace(u.href)}}catch(e){}</script>"
              "<p>forbidden</p>"};
  return response;
}

}  // namespace

HttpResponse text_response(int status, std::string text) {
  return HttpResponse{
      .status = status,
      .headers = {{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}},
      .body = std::move(text)};
}

std::vector<std::string_view> query_values(std::string_view target, std::string_view name) {
  std::vector<std::string_view> values;
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return values;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      values.push_back(equals == std::string_view::npos ? std::string_view()
                                                        : pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
  const auto values = query_values(target, name);
  if (values.empty()) return std::nullopt;
  auto value = percent_decode(values.front());
  return value ? std::optional<std::string>(std::move(*value)) : std::nullopt;
}

bool ServeGuard::needs_key(const HttpRequest& request, const AppOrigin& origin) {
  if (AppOrigin::is_command(request)) return true;
  auto asset = origin.resolve(request.target);
  return asset && AppOrigin::is_page(**asset);
}

ServeGuard::ServeGuard(int port, std::string key)
    : key_(std::move(key)),
      host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)),
      origin_ip_("http://" + host_ip_),
      origin_name_("http://" + host_name_) {}

std::optional<HttpResponse> ServeGuard::refuse(const HttpRequest& request,
                                               const AppOrigin& origin) const {
  // One copy of a field could pass the check while another is the one used: exactly one Host,
  // and at most one of the others.
  for (const std::string_view name :
       {std::string_view("Host"), std::string_view("Origin"), key_header}) {
    const std::size_t count = count_headers(request.headers, name);
    if (count > 1 || (count == 0 && name == "Host")) return bad_request();
  }
  // A DNS-rebinding page reaches us under its own host name.
  const std::string* host = find_header(request.headers, "Host");
  if (host == nullptr || (*host != host_ip_ && *host != host_name_)) return forbidden();
  // Any other website's page may send requests here, but it cannot hide its origin.
  if (const std::string* from = find_header(request.headers, "Origin")) {
    if (*from != origin_ip_ && *from != origin_name_) return forbidden();
  }
  if (target_path(request.target) == one_time_path) {
    return one_time_links_->answer(request, "/index.html?key=" + key_);
  }
  if (AppOrigin::is_command(request) || target_path(request.target) == events_path) {
    const std::string* key = find_header(request.headers, key_header);
    if (key == nullptr || !keys_equal(*key, key_)) return forbidden();
    return std::nullopt;
  }
  // The page carries the key, so it is only handed to whoever already has it.
  if (needs_key(request, origin)) {
    if (query_values(request.target, "key").size() > 1) return bad_request();
    auto key = query_parameter(request.target, "key");
    if (!key) return key_recovery_page();
    if (!keys_equal(*key, key_)) return forbidden();
  }
  return std::nullopt;
}

}  // namespace larkspan::host
