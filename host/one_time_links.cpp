/*
 * Issues and redeems single-use tokens for the launch address: issue and answer share the list of
 * unspent tokens under one mutex, and a token leaves the list the first time a GET shows it.
 */
#include "host/one_time_links.h"

#include <algorithm>
#include <optional>

#include "host/serve.h"

namespace larkspan::host {

// The token is made outside the lock; only the push is guarded.
std::string OneTimeLinks::issue() {
  std::string token = random_key();
  std::string target = std::string(one_time_path) + "?token=" + token;
  const std::lock_guard lock(mutex_);
  tokens_.push_back(std::move(token));
  return target;
}

HttpResponse OneTimeLinks::answer(const HttpRequest& request, std::string_view page_target) {
  const std::optional<std::string> token = query_parameter(request.target, "token");
  bool spent = false;
  // Only a browser's navigation spends a token, not a probe of another method.
  if (token && request.method == "GET") {
    const std::lock_guard lock(mutex_);
    // Each issued token is compared through keys_equal; a match is erased, so a second request
    // with the same link gets 403.
    const auto found = std::find_if(tokens_.begin(), tokens_.end(), [&](const std::string& issued) {
      return keys_equal(*token, issued);
    });
    if (found != tokens_.end()) {
      tokens_.erase(found);
      spent = true;
    }
  }
  if (!spent) {
    return HttpResponse{
        .status = 403, .headers = {{"Content-Type", "text/plain"}}, .body = "forbidden"};
  }
  // 303 makes the browser fetch the keyed page with GET; no-store and no-referrer keep that keyed
  // target out of caches and Referer headers.
  return HttpResponse{.status = 303,
                      .headers = {{"Location", std::string(page_target)},
                                  {"Cache-Control", "no-store"},
                                  {"Referrer-Policy", "no-referrer"}},
                      .body = {}};
}

}  // namespace larkspan::host
