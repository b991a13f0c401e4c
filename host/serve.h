#pragma once
// `serve` mode: the application origin on 127.0.0.1 for a browser. Only a holder of the
// per-run key gets the page or reaches a command; foreign hosts and origins are refused.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "agents/result.h"
#include "host/origin.h"

namespace larkspan::host {

// 32 hex characters from the system's CSPRNG.
std::string random_key();

// Compares in time that does not depend on where the texts differ.
bool keys_equal(std::string_view given, std::string_view expected);

// The value of one query parameter of a request target, percent-decoded.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// The checks in front of the origin; a refusal is a 403 response.
class ServeGuard {
 public:
  ServeGuard(int port, std::string key);
  std::optional<HttpResponse> refuse(const HttpRequest& request, const AppOrigin& origin) const;

 private:
  std::string key_;
  std::string host_ip_;
  std::string host_name_;
  std::string origin_ip_;
  std::string origin_name_;
};

// A loopback HTTP server answering from an origin; commands run one at a time.
class ServeServer {
 public:
  // Binds 127.0.0.1:port (0 picks a free port); `make_origin` receives the origin URL.
  static Result<std::unique_ptr<ServeServer>> bind(
      int port, std::string key, const std::function<AppOrigin(std::string origin)>& make_origin,
      CommandRunner run);
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  int port() const;
  std::string page_url() const;  // http://127.0.0.1:PORT/index.html?key=KEY
  void run();                    // blocks until stop()
  void stop();

 private:
  struct State;
  explicit ServeServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Runs serve mode until the process ends: prints the page URL as the first line of `out`.
int run_serve(int port, PageSettings page, AssetTable assets, std::string_view ipc_client,
              CommandRunner run, std::ostream& out, std::ostream& err);

}  // namespace larkspan::host
