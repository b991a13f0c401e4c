#pragma once
// One-time addresses of serve mode's page, for handing the page to another program (the default
// browser) on its command line, which the system may log and other programs may read. Such an
// address carries a token instead of the key. The first request that shows an issued token is
// sent on to the keyed page and spends it; any other request for the address is refused.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/origin.h"

namespace larkspan::host {

inline constexpr std::string_view one_time_path = "/launch";

class OneTimeLinks {
 public:
  // A request target with a fresh token: one_time_path + "?token=" + 32 hex characters.
  std::string issue();

  // The answer to a request for one_time_path: a redirect to `page_target` (the keyed page)
  // for a GET with an unspent token, else 403.
  HttpResponse answer(const HttpRequest& request, std::string_view page_target);

 private:
  std::mutex mutex_;
  std::vector<std::string> tokens_;  // issued and not yet spent
};

}  // namespace larkspan::host
