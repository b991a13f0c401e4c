#pragma once
// `serve` mode: the application origin on 127.0.0.1 for a browser. Only a holder of the
// per-run key gets the page or reaches a command; foreign hosts and origins are refused.
// Anyone on the machine can connect, so every request is refused on its head alone, before
// its body is read, and nothing a client sends or withholds can take more than fixed amounts
// of memory, connections or time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "agents/result.h"
#include "host/agent_watch.h"
#include "host/origin.h"
#include "host/serve_guard.h"

namespace larkspan::host {

// The bounds of serve mode. Commands are small JSON texts; the page's headers are a few
// hundred bytes.
struct ServeLimits {
  std::size_t max_body_bytes = 1024 * 1024;        // larger: 413
  std::size_t max_header_bytes = 16 * 1024;        // request line and headers; larger: 431
  std::size_t max_header_count = 64;               // more: 431
  std::chrono::milliseconds head_timeout{10000};   // the whole head, from the first wait for it
  std::chrono::milliseconds body_timeout{10000};   // the whole body
  std::chrono::milliseconds write_timeout{10000};  // the whole response
  // Beyond: the oldest one only closing goes, else the oldest still waiting for the client, else
  // the oldest busy with a request that needed no key, else the oldest event stream.
  std::size_t max_connections = 128;
  std::size_t max_event_streams = 8;   // beyond: the oldest stream ends
  std::size_t max_queued_events = 32;  // for a reader that reads nothing: its stream ends
  std::size_t max_requests_per_connection = 100;
  // Per connection, instead of the kernel's own, which grows to megabytes: otherwise a client
  // that never reads gets its pipelined requests for the largest file answered (and
  // decompressed) many times over before a write waits, and keyed requests wait behind it.
  int send_buffer_bytes = 256 * 1024;
  int worker_threads = 4;  // run requests that need no key
  // Run keyed requests (the page, and commands one at a time), so that no flood of requests
  // without the key ever queues ahead of them.
  int keyed_threads = 2;
};

// A loopback HTTP server answering from an origin; commands run one at a time. One thread
// reads and writes every connection without blocking, so slow clients hold only their own.
class ServeServer {
 public:
  // Binds 127.0.0.1:port (0 picks a free port); `make_origin` receives the origin URL. Event
  // streams carry what `changes` tells, when given.
  static Result<std::unique_ptr<ServeServer>> bind(
      int port, std::string key, const std::function<AppOrigin(std::string origin)>& make_origin,
      CommandRunner run, ServeLimits limits = {}, AgentChanges* changes = nullptr);
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  int port() const;
  std::string page_url() const;  // http://127.0.0.1:PORT/index.html?key=KEY
  void run();                    // blocks until stop()
  void stop();                   // from any thread, before or during run()

  // http://127.0.0.1:PORT/launch?token=TOKEN: leads to page_url() once; for a command line.
  std::string one_time_url();

 private:
  struct State;
  explicit ServeServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Runs serve mode until the process ends: prints the page URL as the first line of `out`.
int run_serve(int port, PageSettings page, AssetTable assets, std::string_view ipc_client,
              CommandRunner run, AgentChanges* changes, std::ostream& out, std::ostream& err);

}  // namespace larkspan::host
