#include "host/serve.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace larkspan::host {
namespace {

HttpResponse forbidden() {
  return HttpResponse{
      .status = 403, .headers = {{"Content-Type", "text/plain"}}, .body = "forbidden"};
}

HttpRequest from_httplib(const httplib::Request& request) {
  HttpRequest out{
      .method = request.method, .target = request.target, .headers = {}, .body = request.body};
  for (const auto& [name, value] : request.headers) out.headers.push_back({name, value});
  return out;
}

void to_httplib(const HttpResponse& response, httplib::Response& out) {
  out.status = response.status;
  std::string type = "application/octet-stream";
  for (const auto& header : response.headers) {
    if (header.name == "Content-Type") {
      type = header.value;
    } else {
      out.set_header(header.name.c_str(), header.value);
    }
  }
  out.set_content(response.body, type.c_str());
}

}  // namespace

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      if (equals == std::string_view::npos) return std::string();
      auto value = percent_decode(pair.substr(equals + 1));
      return value ? std::optional<std::string>(std::move(*value)) : std::nullopt;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

ServeGuard::ServeGuard(int port, std::string key)
    : key_(std::move(key)),
      host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)),
      origin_ip_("http://" + host_ip_),
      origin_name_("http://" + host_name_) {}

std::optional<HttpResponse> ServeGuard::refuse(const HttpRequest& request,
                                               const AppOrigin& origin) const {
  // A DNS-rebinding page reaches us under its own host name.
  const std::string* host = find_header(request.headers, "Host");
  if (host == nullptr || (*host != host_ip_ && *host != host_name_)) return forbidden();
  // Any other website's page may send requests here, but it cannot hide its origin.
  if (const std::string* from = find_header(request.headers, "Origin")) {
    if (*from != origin_ip_ && *from != origin_name_) return forbidden();
  }
  const std::string_view path = target_path(request.target);
  if (request.method == "POST" && path.starts_with(ipc_path_prefix)) {
    const std::string* key = find_header(request.headers, key_header);
    if (key == nullptr || !keys_equal(*key, key_)) return forbidden();
    return std::nullopt;
  }
  // The page carries the key, so it is only handed to whoever already has it.
  auto asset = origin.resolve(request.target);
  if (asset && AppOrigin::is_page(**asset)) {
    auto key = query_parameter(request.target, "key");
    if (!key || !keys_equal(*key, key_)) return forbidden();
  }
  return std::nullopt;
}

struct ServeServer::State {
  httplib::Server server;
  int port = 0;
  std::string key;
  std::optional<AppOrigin> origin;
  std::optional<ServeGuard> guard;
  CommandRunner run;
  std::mutex command_mutex;  // one command at a time
  std::atomic<bool> in_run{false};
  std::atomic<bool> stopped{false};
};

ServeServer::ServeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

ServeServer::~ServeServer() { stop(); }

Result<std::unique_ptr<ServeServer>> ServeServer::bind(
    int port, std::string key, const std::function<AppOrigin(std::string origin)>& make_origin,
    CommandRunner run) {
  auto state = std::make_unique<State>();
  const int bound = port == 0 ? state->server.bind_to_any_port("127.0.0.1")
                              : (state->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return Error{"cannot listen on 127.0.0.1:" + std::to_string(port)};
  }
  state->port = bound;
  state->key = key;
  state->origin.emplace(make_origin("http://127.0.0.1:" + std::to_string(bound)));
  state->guard.emplace(bound, std::move(key));
  state->run = std::move(run);

  State* shared = state.get();
  auto handler = [shared](const httplib::Request& raw, httplib::Response& out) {
    const HttpRequest request = from_httplib(raw);
    if (auto refusal = shared->guard->refuse(request, *shared->origin)) {
      to_httplib(*refusal, out);
      return;
    }
    to_httplib(
        shared->origin->handle(request,
                               [shared](std::string_view name, const agents::CommandBody& body) {
                                 std::lock_guard lock(shared->command_mutex);
                                 return shared->run(name, body);
                               }),
        out);
  };
  state->server.Get(".*", handler);
  state->server.Post(".*", handler);
  return std::unique_ptr<ServeServer>(new ServeServer(std::move(state)));
}

int ServeServer::port() const { return state_->port; }

std::string ServeServer::page_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/index.html?key=" + state_->key;
}

void ServeServer::run() {
  state_->in_run = true;
  if (!state_->stopped) state_->server.listen_after_bind();
  state_->in_run = false;
}

void ServeServer::stop() {
  if (!state_) return;
  state_->stopped = true;
  // The server only stops once it listens; a stop that comes first would be lost.
  while (state_->in_run && !state_->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server.stop();
}

int run_serve(int port, PageSettings page, AssetTable assets, std::string_view ipc_client,
              CommandRunner run, std::ostream& out, std::ostream& err) {
  page.key = random_key();
  auto server = ServeServer::bind(
      port, page.key,
      [&](std::string origin) { return AppOrigin(assets, ipc_client, page, std::move(origin)); },
      std::move(run));
  if (!server) {
    err << "error while running Larkspan: " << server.error().message << "\n";
    return 1;
  }
  // Scripts and tests read the URL from the first line, so it must not wait in a buffer.
  out << (*server)->page_url() << std::endl;
  (*server)->run();
  return 0;
}

}  // namespace larkspan::host
