#include "host/serve.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <limits>
#include <list>

#include "host/long_commands.h"

namespace larkspan::host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

bool is_http_error(const error_code& error) {
  return &error.category() == &http::make_error_code(http::error::bad_method).category();
}

class Session;

// What the connections share. Sessions and the acceptor live on the io thread; requests run
// on the workers and hand their responses back to it.
struct Shared {
  explicit Shared(ServeLimits bounds)
      : limits(bounds),
        workers(static_cast<std::size_t>(std::max(1, bounds.worker_threads))),
        keyed(static_cast<std::size_t>(std::max(1, bounds.keyed_threads))),
        commands(net::make_strand(keyed)) {}

  // Answers the request through `answer`: at once, or, for a long command, when it ends.
  void handle(const HttpRequest& request, const std::function<void(HttpResponse)>& answer) {
    try {
      auto routed = origin->route(request);
      if (auto* response = std::get_if<HttpResponse>(&routed)) return answer(std::move(*response));
      const IpcCall& call = std::get<IpcCall>(routed);
      const bool started = long_commands->start(
          call,
          [this, answer](const CommandOutcome& outcome) { answer(origin->ipc_response(outcome)); });
      if (started) return;
      answer(origin->ipc_response(run_call(call, run)));
    } catch (const std::exception&) {
      // Out of memory or randomness: this request fails, the server goes on.
      answer(text_response(500, "internal error"));
    }
  }

  ServeLimits limits;
  std::optional<AppOrigin> origin;
  std::optional<ServeGuard> guard;
  CommandRunner run;
  // Tries of agents, each on a thread of its own: a try holds no worker for its 90 s.
  std::optional<LongCommands> long_commands;
  std::list<Session*> sessions;  // io thread only; outlives the io context
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer accept_retry{io};
  net::thread_pool workers;
  net::thread_pool keyed;
  // Commands run one at a time, in arrival order: one that takes long (or never ends) holds one
  // keyed thread, never those that answer the page's files.
  net::strand<net::thread_pool::executor_type> commands;
  // Last, so it ends first: the watch posts its messages to the io thread.
  AgentChanges::Subscription changes;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        shared_(shared),
        // A head never needs more than its limit plus one read.
        buffer_(shared.limits.max_header_bytes + 64 * 1024) {
    shared_.sessions.push_back(this);
    place_ = std::prev(shared_.sessions.end());
  }
  ~Session() {
    if (listed_) shared_.sessions.erase(place_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() { read_head(); }

  // Waiting for the client to send the rest of a request (its head, or its body): what the
  // client chose to withhold, not work of ours.
  bool waiting_for_client() const { return waiting_for_client_; }
  bool lingering() const { return lingering_; }
  bool streaming() const { return streaming_; }

  // One event for the page, when this is an event stream.
  void send_event(const std::shared_ptr<const std::string>& event) {
    if (!streaming_ || closed_) return;
    if (events_.size() >= limits().max_queued_events) return close();
    events_.push_back(event);
    if (!writing_) write_next_event();
  }
  // Anything but a keyed request running or being answered, or an event stream: what a client
  // without the key can make us hold.
  bool without_key() const { return !keyed_ && !streaming_; }

  // Makes room for a newer connection: its pending read or write ends, and with it the session.
  void drop() {
    shared_.sessions.erase(place_);
    listed_ = false;
    waiting_for_client_ = false;
    close();
  }

 private:
  const ServeLimits& limits() const { return shared_.limits; }

  void read_head() {
    keyed_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
    // The body limit is set once the head has passed the guard, so a refusal comes first.
    // (Not boost::none: this Beast compares a length with "none" as greater.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    waiting_for_client_ = true;
    stream_.expires_after(limits().head_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_head(error); });
  }

  void on_head(error_code error) {
    waiting_for_client_ = false;
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      return refuse(431, "request header fields too large");
    }
    if (error) return fail(error);

    const auto& head = parser_->get();
    HttpRequest request{.method = std::string(head.method_string()),
                        .target = std::string(head.target()),
                        .headers = {},
                        .body = {}};
    for (const auto& field : head) {
      request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    if (request.headers.size() > limits().max_header_count) {
      return refuse(431, "request header fields too large");
    }
    if (auto refusal = shared_.guard->refuse(request, *shared_.origin)) {
      return respond(std::move(*refusal), false, false);
    }
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
      return refuse(405, "method not allowed");
    }
    if (target_path(request.target) == events_path) {
      if (request.method != "GET") return refuse(405, "method not allowed");
      if (!parser_->is_done()) return refuse(400, "bad request");
      return open_stream();
    }
    if (parser_->is_done()) return dispatch(std::move(request));
    // Only a keyed command may send a body: anything else would hold a connection, and with it
    // room the page needs, on the word of a client that showed no key.
    if (!AppOrigin::is_command(request)) return refuse(400, "bad request");

    const auto length = parser_->content_length();
    if (length && *length > limits().max_body_bytes) {
      return refuse(413, "request body too large");
    }
    parser_->body_limit(limits().max_body_bytes);
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(limits().write_timeout);
      return net::async_write(stream_, net::buffer(go_on.data(), go_on.size()),
                              [self = shared_from_this(), request = std::move(request)](
                                  error_code failed, std::size_t) mutable {
                                if (failed) return self->close();
                                self->read_body(std::move(request));
                              });
    }
    read_body(std::move(request));
  }

  void read_body(HttpRequest request) {
    waiting_for_client_ = true;
    stream_.expires_after(limits().body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), request = std::move(request)](
                         error_code error, std::size_t) mutable {
                       self->waiting_for_client_ = false;
                       if (error == http::error::body_limit) {
                         return self->refuse(413, "request body too large");
                       }
                       if (error) return self->fail(error);
                       request.body = std::move(self->parser_->get().body());
                       self->dispatch(std::move(request));
                     });
  }

  // A malformed request is answered; a client that left, timed out or was dropped is not.
  void fail(const error_code& error) {
    if (is_http_error(error) && error != http::error::end_of_stream &&
        error != http::error::partial_message) {
      return refuse(400, "bad request");
    }
    close();
  }

  void dispatch(HttpRequest request) {
    ++served_;
    const bool keep_alive =
        parser_->get().keep_alive() && served_ < limits().max_requests_per_connection;
    const bool head_only = request.method == "HEAD";
    // The request's own run time is not the client's doing.
    stream_.expires_never();
    const bool command = AppOrigin::is_command(request);
    const bool keyed = ServeGuard::needs_key(request, *shared_.origin);
    keyed_ = keyed;
    auto work = [self = shared_from_this(), request = std::move(request), keep_alive,
                 head_only]() mutable {
      Shared& shared = self->shared_;
      // The session is released on its own thread, never on a worker.
      shared.handle(request,
                    [self = std::move(self), keep_alive, head_only](HttpResponse response) mutable {
                      const auto executor = self->executor_;
                      net::post(executor, [self = std::move(self), response = std::move(response),
                                           keep_alive, head_only]() mutable {
                        self->respond(std::move(response), keep_alive, head_only);
                      });
                    });
    };
    if (command) {
      net::post(shared_.commands, std::move(work));
    } else if (keyed) {
      net::post(shared_.keyed, std::move(work));
    } else {
      net::post(shared_.workers, std::move(work));
    }
  }

  void refuse(int status, std::string text) {
    respond(text_response(status, std::move(text)), false, false);
  }

  // The head now, then the events as they come. Nothing runs while none comes: no timer, one
  // read that only ends when the client leaves (or sends anything, which a stream never takes).
  void open_stream() {
    std::size_t open = 0;
    for (const Session* session : shared_.sessions) open += session->streaming() ? 1 : 0;
    if (open >= limits().max_event_streams) {
      const auto oldest = std::find_if(shared_.sessions.begin(), shared_.sessions.end(),
                                       [](const Session* session) { return session->streaming(); });
      (*oldest)->drop();
    }
    streaming_ = true;
    stream_.expires_never();
    events_.push_back(std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"));
    write_next_event();
    stream_.socket().async_read_some(
        net::buffer(scratch_),
        [self = shared_from_this()](error_code, std::size_t) { self->close(); });
  }

  void write_next_event() {
    if (events_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto next = std::move(events_.front());
    events_.pop_front();
    stream_.expires_after(limits().write_timeout);
    net::async_write(stream_, net::buffer(*next),
                     [self = shared_from_this(), next](error_code error, std::size_t) {
                       if (error) return self->close();
                       self->stream_.expires_never();
                       self->write_next_event();
                     });
  }

  void respond(HttpResponse response, bool keep_alive, bool head_only) {
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(11);
    message->result(static_cast<unsigned>(response.status));
    for (const auto& header : response.headers) message->insert(header.name, header.value);
    message->keep_alive(keep_alive);
    if (head_only) {
      message->content_length(response.body.size());
    } else {
      message->body() = std::move(response.body);
      message->prepare_payload();
    }
    stream_.expires_after(limits().write_timeout);
    http::async_write(
        stream_, *message,
        [self = shared_from_this(), message, keep_alive](error_code error, std::size_t) {
          if (error) return self->close();
          if (keep_alive) return self->read_head();
          self->linger();
        });
  }

  // Ends the connection without losing the response to a reset: stop sending, then discard
  // what the client still sends, for a short and bounded while.
  void linger() {
    keyed_ = false;
    lingering_ = true;
    buffer_.consume(buffer_.size());
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](error_code error, std::size_t got) {
                              self->drained_ += got;
                              if (error || self->drained_ > self->limits().max_body_bytes) {
                                return self->close();
                              }
                              self->drain();
                            });
  }

  void close() {
    closed_ = true;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  net::any_io_executor executor_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 4096> scratch_{};
  std::list<Session*>::iterator place_;
  bool listed_ = true;
  bool waiting_for_client_ = false;
  bool lingering_ = false;  // answered, and only closing
  bool keyed_ = false;      // a keyed request runs, or its answer is being written
  bool streaming_ = false;  // an event stream
  bool writing_ = false;
  bool closed_ = false;
  std::deque<std::shared_ptr<const std::string>> events_;  // of a stream, not yet written
  std::size_t served_ = 0;
  std::size_t drained_ = 0;
};

void accept(Shared& shared);

void admit(Shared& shared, tcp::socket socket) {
  if (shared.sessions.size() >= shared.limits.max_connections) {
    // Room comes first from the oldest connection that is only closing (answered, most often
    // refused: a flood of refusals must not crowd out the page), then from the oldest one that
    // has not sent a whole request yet (head or body), then from the oldest one busy with a
    // request that needed no key (a client that never reads its answers holds it), then from the
    // oldest event stream (its page opens it again; there are few). Only when every one serves a
    // keyed request is the newcomer turned away.
    const auto oldest = [&](bool (Session::*state)() const) {
      return std::find_if(shared.sessions.begin(), shared.sessions.end(),
                          [state](const Session* session) { return (session->*state)(); });
    };
    auto room = oldest(&Session::lingering);
    if (room == shared.sessions.end()) room = oldest(&Session::waiting_for_client);
    if (room == shared.sessions.end()) room = oldest(&Session::without_key);
    // A page's event stream is held open on purpose: it never locks other requests out.
    if (room == shared.sessions.end()) room = oldest(&Session::streaming);
    if (room == shared.sessions.end()) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    (*room)->drop();
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(net::socket_base::send_buffer_size(shared.limits.send_buffer_bytes), ignored);
  std::make_shared<Session>(std::move(socket), shared)->start();
}

void accept(Shared& shared) {
  shared.acceptor.async_accept([&shared](error_code error, tcp::socket socket) {
    if (!shared.acceptor.is_open()) return;
    if (!error) {
      admit(shared, std::move(socket));
      return accept(shared);
    }
    // Out of descriptors or similar: try again shortly instead of spinning.
    shared.accept_retry.expires_after(std::chrono::milliseconds(50));
    shared.accept_retry.async_wait([&shared](error_code) {
      if (shared.acceptor.is_open()) accept(shared);
    });
  });
}

}  // namespace

struct ServeServer::State {
  explicit State(ServeLimits limits) : shared(limits) {}
  Shared shared;
  int port = 0;
  std::string key;
};

ServeServer::ServeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

ServeServer::~ServeServer() {
  state_->shared.changes.reset();
  stop();
  // Tries end before anything their answers go to.
  if (state_->shared.long_commands) {
    state_->shared.long_commands->stop(LongCommands::closing_grace);
  }
  // Requests still running finish before anything they use goes away.
  state_->shared.workers.join();
  state_->shared.keyed.join();
}

Result<std::unique_ptr<ServeServer>> ServeServer::bind(
    int port, std::string key, const std::function<AppOrigin(std::string origin)>& make_origin,
    CommandRunner run, ServeLimits limits, AgentChanges* changes) {
  auto state = std::make_unique<State>(limits);
  Shared& shared = state->shared;
  const auto failed = [port] {
    return Error{"cannot listen on 127.0.0.1:" + std::to_string(port)};
  };
  if (port < 0 || port > 65535) return failed();
  error_code error;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
  shared.acceptor.open(endpoint.protocol(), error);
  if (!error) shared.acceptor.bind(endpoint, error);
  if (!error) shared.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return failed();
  const int bound = shared.acceptor.local_endpoint(error).port();
  if (error) return failed();

  state->port = bound;
  state->key = key;
  shared.origin.emplace(make_origin("http://127.0.0.1:" + std::to_string(bound)));
  shared.guard.emplace(bound, std::move(key));
  shared.run = std::move(run);
  shared.long_commands.emplace(shared.run);
  if (changes != nullptr) {
    shared.changes = changes->subscribe([&shared](const std::string& message) {
      auto event = std::make_shared<const std::string>("data: " + message + "\n\n");
      net::post(shared.io, [&shared, event] {
        for (Session* session : shared.sessions) session->send_event(event);
      });
    });
  }
  accept(shared);
  return std::unique_ptr<ServeServer>(new ServeServer(std::move(state)));
}

int ServeServer::port() const { return state_->port; }

std::string ServeServer::page_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/index.html?key=" + state_->key;
}

std::string ServeServer::one_time_url() {
  return "http://127.0.0.1:" + std::to_string(state_->port) +
         state_->shared.guard->one_time_target();
}

void ServeServer::run() { state_->shared.io.run(); }

void ServeServer::stop() {
  if (state_) state_->shared.io.stop();
}

int run_serve(int port, PageSettings page, AssetTable assets, std::string_view ipc_client,
              CommandRunner run, AgentChanges* changes, std::ostream& out, std::ostream& err) {
  page.key = random_key();
  page.events = std::string(page_events_stream);
  auto server = ServeServer::bind(
      port, page.key,
      [&](std::string origin) { return AppOrigin(assets, ipc_client, page, std::move(origin)); },
      std::move(run), {}, changes);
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
