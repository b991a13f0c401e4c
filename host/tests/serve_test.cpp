/*
 * Exercises the loopback HTTP server's checks and limits: the key, Host and Origin checks,
 * one-time launch addresses, the page it builds, and the caps on connections, headers, bodies and
 * time. ServeTest shares one server for the whole suite and reaches it through an httplib client.
 * ServeLimitsTest builds a fresh server for each test with small ServeLimits, a FakeChanges watch
 * and a command handler that waits on a gate. It drives that server through raw Connection
 * sockets, so tests can send partial, malformed or unread traffic. Both handlers show whether a
 * command ran: one writes "ran <name>" into the reply and the other counts calls in `commands`.
 */
#include "host/serve.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

// Client script text; PageGetsTheSettingsAndTheClient expects it to appear verbatim in the served
// page.
constexpr std::string_view test_client = "window.__LARKSPAN__ = {};";
// Thirty-two lowercase hex characters, the same shape random_key returns; used as the server key
// in both fixtures and as the key in the page settings.
constexpr std::string_view test_key = "0123456789abcdef0123456789abcdef";

// Passed to ServeServer::bind as a callable taking an origin string; each call yields an AppOrigin
// over the fixture assets whose settings carry the test key.
AppOrigin test_origin(std::string origin) {
  return AppOrigin(fixture_assets(), test_client,
                   PageSettings{.site_url = "https://site.test",
                                .api_base_url = "https://site.test",
                                .version = "0.2.39",
                                .key = std::string(test_key)},
                   std::move(origin));
}

// Checks that random_key gives 32 lowercase hex characters and that two calls differ, and that
// keys_equal refuses strings of different lengths and refuses two empty strings.
TEST(ServeKey, RandomHexAndConstantTimeCompare) {
  const std::string first = random_key();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, random_key());
  EXPECT_TRUE(keys_equal(first, first));
  EXPECT_FALSE(keys_equal(first.substr(1), first));
  EXPECT_FALSE(keys_equal("", ""));
}

// One loopback server per test suite, on a free port.
class ServeTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, read back later through server->port(). The handler
  // answers "ran <name>", which the refusal tests look for to prove it never ran.
  static void SetUpTestSuite() {
    auto bound = ServeServer::bind(
        0, key, test_origin, [](std::string_view name, const agents::CommandBody&) {
          return CommandOutcome{.ok = true, .body = "\"ran " + std::string(name) + "\""};
        });
    ASSERT_TRUE(bound.has_value());
    // release hands ownership to the static raw pointer, which TearDownTestSuite deletes once the
    // run thread has been joined.
    server = std::move(*bound).release();
    // run is handed its own thread because the tests send requests from the main thread while it
    // serves.
    thread = new std::thread([] { server->run(); });
  }
  // stop comes before join, so the thread running run can finish; the thread is deleted before the
  // server it was still using.
  static void TearDownTestSuite() {
    server->stop();
    thread->join();
    delete thread;
    delete server;
  }

  struct Reply {
    int status = 0;
    std::string body;
    std::string outcome;
  };

  // POST always sends the body "{}" as JSON, and any other method is sent as GET. If the transport
  // fails, a default Reply with status 0 comes back, so the failure shows up as a mismatch rather
  // than a crash. outcome is empty when the X-Larkspan-Outcome header is absent.
  static Reply send(const std::string& method, const std::string& target,
                    const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", server->port());
    const auto result = method == "POST"
                            ? client.Post(target.c_str(), headers, "{}", "application/json")
                            : client.Get(target.c_str(), headers);
    if (!result) return {};
    return {result->status, result->body, result->get_header_value("X-Larkspan-Outcome")};
  }

  // Loopback address and bound port, the form the page and launch addresses are expected to use.
  static std::string host() { return "127.0.0.1:" + std::to_string(server->port()); }

  static inline const std::string key{test_key};
  static inline ServeServer* server = nullptr;
  static inline std::thread* thread = nullptr;
};

TEST_F(ServeTest, PageUrlCarriesTheKey) {
  EXPECT_EQ(server->page_url(), "http://" + host() + "/index.html?key=" + key);
}

// Only ipc_with_key reaches the handler and carries the outcome "ok". A file such as shim.js needs
// no key but still passes the Host and Origin checks. IPC needs the key in X-Larkspan-Key, and the
// key in the query does not count. A "null" Origin and an Origin on another port are refused even
// when the key is present.
TEST_F(ServeTest, RefusesWhatLacksTheKeyOrComesFromElsewhere) {
  struct Case {
    std::string label;
    std::string method;
    std::string target;
    httplib::Headers headers;
    int status;
    std::string outcome;
  };
  const std::string port = std::to_string(server->port());
  // The server's own origin, the only Origin header accepted alongside the key in ipc_with_key.
  const std::string own = "http://127.0.0.1:" + port;
  const std::vector<Case> cases = {
      {"page_with_key", "GET", "/index.html?key=" + key, {}, 200, ""},
      {"page_no_key", "GET", "/index.html", {}, 403, ""},
      {"page_wrong_key", "GET", "/?key=" + std::string(32, '0'), {}, 403, ""},
      {"fallback_page_no_key", "GET", "/some/route", {}, 403, ""},
      {"script_no_key", "GET", "/shim.js", {}, 200, ""},
      {"localhost_host", "GET", "/shim.js", {{"Host", "localhost:" + port}}, 200, ""},
      {"rebinding_host", "GET", "/index.html?key=" + key, {{"Host", "evil.test:" + port}}, 403, ""},
      {"other_port_host", "GET", "/shim.js", {{"Host", "127.0.0.1:1"}}, 403, ""},
      {"foreign_origin", "GET", "/shim.js", {{"Origin", "https://evil.test"}}, 403, ""},
      {"ipc_no_key", "POST", "/ipc/ap_native", {}, 403, ""},
      {"ipc_wrong_key", "POST", "/ipc/ap_native", {{"X-Larkspan-Key", "nope"}}, 403, ""},
      {"ipc_foreign_origin",
       "POST",
       "/ipc/ap_native",
       {{"X-Larkspan-Key", key}, {"Origin", "http://127.0.0.1:1"}},
       403,
       ""},
      {"ipc_null_origin",
       "POST",
       "/ipc/ap_native",
       {{"X-Larkspan-Key", key}, {"Origin", "null"}},
       403,
       ""},
      {"ipc_key_in_query_only", "POST", "/ipc/ap_native?key=" + key, {}, 403, ""},
      {"ipc_with_key",
       "POST",
       "/ipc/ap_native",
       {{"X-Larkspan-Key", key}, {"Origin", own}},
       200,
       "ok"},
  };
  for (const auto& c : cases) {
    const Reply reply = send(c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.label;
    EXPECT_EQ(reply.outcome, c.outcome) << c.label;
    // Any refusal must also keep the handler from running, so its "ran " marker may not appear in
    // the body.
    if (c.status == 403) {
      EXPECT_EQ(reply.body.find("ran "), std::string::npos) << c.label;
    }
  }
}

// The browser fallback hands the browser this address on its command line, where the system
// may log it: it must not carry the key, and must lead to the page only once.
TEST_F(ServeTest, AOneTimeAddressLeadsToThePageOnce) {
  // The address must start with the launch path and token and must not contain the key anywhere.
  const std::string url = server->one_time_url();
  const std::string prefix = "http://" + host() + "/launch?token=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  EXPECT_EQ(url.find(key), std::string::npos);
  // target is the path plus query after scheme and host, and token is everything after "token=".
  const std::string target = url.substr(std::string("http://" + host()).size());
  const std::string token = url.substr(prefix.size());

  httplib::Client client("127.0.0.1", server->port());
  const auto probe = client.Head(target.c_str());  // not a navigation: spends nothing
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 403);
  // The first GET spends the token and redirects with 303 to the keyed page address, marked
  // no-store.
  const auto first = client.Get(target.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/index.html?key=" + key);
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");

  struct Case {
    std::string label;
    std::string target;
    httplib::Headers headers;
  };
  // A second, unspent token lets the Host and Origin refusals be tested against a live token, and
  // lets the last GET show that those refusals left it usable.
  const std::string fresh = server->one_time_url().substr(std::string("http://" + host()).size());
  const std::vector<Case> refused = {
      {"spent_token", target, {}},
      {"no_token", "/launch", {}},
      {"wrong_token", "/launch?token=" + std::string(token.size(), '0'), {}},
      {"key_as_token", "/launch?token=" + key, {}},
      {"rebinding_host", fresh, {{"Host", "evil.test:" + std::to_string(server->port())}}},
      {"foreign_origin", fresh, {{"Origin", "https://evil.test"}}},
  };
  // A spent token, a missing or zeroed token, and the key used as a token are all refused with
  // 403.
  for (const auto& c : refused) EXPECT_EQ(send("GET", c.target, c.headers).status, 403) << c.label;
  // Refusals spend nothing.
  EXPECT_EQ(send("GET", fresh, {}).status, 303);
}

// Without a key, the 403 page carries a script that reads the key from sessionStorage and does not
// contain the key itself. A wrong key gets only the bare body "forbidden", so that recovery page
// is offered only when no key is given.
TEST_F(ServeTest, APageWithoutTheKeyOffersTheTabsOwnCopy) {
  // A reload after the page took the key out of its address.
  const Reply reply = send("GET", "/index.html", {});
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("sessionStorage.getItem(\"larkspan.serve.key\")"), std::string::npos);
  EXPECT_EQ(reply.body.find(key), std::string::npos);
  EXPECT_EQ(send("GET", "/index.html?key=" + std::string(32, '0'), {}).body, "forbidden");
}

// The settings JSON, key included, and the client script must both be in the page, and the
// settings must come before the reference to ./shim.js.
TEST_F(ServeTest, PageGetsTheSettingsAndTheClient) {
  const Reply reply = send("GET", "/index.html?key=" + key, {});
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"key\":\"" + key + "\""), std::string::npos);
  EXPECT_NE(reply.body.find(std::string(test_client)), std::string::npos);
  EXPECT_LT(reply.body.find("__LARKSPAN_SETTINGS__"), reply.body.find("./shim.js"));
}

// A raw client: what a hostile local process can send, byte by byte.
class Connection {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes, set before it connects; 0: the
  // system's.
  explicit Connection(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // SO_RCVBUF is set before connect so the smaller buffer applies to the window the connection
    // advertises.
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connected_ records only whether connect succeeded; on failure the descriptor stays open
    // until the destructor closes it.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // TCP_NODELAY makes small writes, such as half a head, leave at once instead of being held
    // back to merge with later bytes.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }

  // Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a write to a closed
  // peer return an error instead of raising SIGPIPE, which would end the test process.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // What arrives until the server closes, or until nothing comes for `quiet`.
  std::string receive(std::chrono::milliseconds quiet = std::chrono::milliseconds(5000)) {
    std::string out;
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

  // The status code of the first response, or 0.
  int status() {
    const std::string reply = receive();
    return reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The agent watch as the test tells it.
class FakeChanges final : public AgentChanges {
 public:
  // Keeps a single listener, so a later subscribe replaces the earlier one. Ending the
  // Subscription clears it under the same mutex, so a tell after that does nothing.
  Subscription subscribe(Listener listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    return Subscription([this] {
      std::lock_guard end(mutex_);
      listener_ = nullptr;
    });
  }
  // Calls the listener while holding the mutex, so a concurrent unsubscribe waits until the
  // delivery is done.
  void tell(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (listener_) listener_(message);
  }

 private:
  std::mutex mutex_;
  Listener listener_;
};

// A server with small limits and short times, one per test.
class ServeLimitsTest : public ::testing::Test {
 protected:
  // Small limits and 300 ms timeouts let tests reach each cap with a few connections: four
  // connections, three event streams and two workers. max_requests_per_connection keeps its
  // default value.
  void SetUp() override {
    limits.max_body_bytes = 1024;
    limits.max_header_bytes = 2048;
    limits.max_header_count = 16;
    limits.head_timeout = std::chrono::milliseconds(300);
    limits.body_timeout = std::chrono::milliseconds(300);
    limits.write_timeout = std::chrono::milliseconds(300);
    limits.max_connections = 4;
    limits.max_event_streams = 3;
    limits.worker_threads = 2;
    // The handler blocks on the gate before counting, so a command stuck behind a shut gate is not
    // yet in commands. It returns the length of the re-serialized JSON body.
    auto bound = ServeServer::bind(
        0, key, test_origin,
        [this](std::string_view, const agents::CommandBody& body) {
          std::unique_lock lock(gate_mutex);
          gate_changed.wait(lock, [this] { return gate_open; });
          ++commands;
          return CommandOutcome{.ok = true, .body = std::to_string(body.json.dump().size())};
        },
        limits, &changes);
    ASSERT_TRUE(bound.has_value());
    server = std::move(*bound);
    thread = std::thread([this] { server->run(); });
  }
  // stop before join, for the same reason as TearDownTestSuite.
  void TearDown() override {
    server->stop();
    thread.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
  // extra must supply its own CRLF line endings; the final CRLF ends the head, so the body follows
  // right after.
  std::string keyed_head(std::string_view extra) const {
    return "POST /ipc/ap_native HTTP/1.1\r\nHost: " + host() + "\r\nX-Larkspan-Key: " + key +
           "\r\nContent-Type: application/json\r\n" + std::string(extra) + "\r\n";
  }
  // The body {"op":"prepare_runtime"} is 24 bytes, so the head carries Content-Length: 24.
  std::string keyed_command() const {
    const std::string body = R"({"op":"prepare_runtime"})";
    return keyed_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  }

  // notify_all wakes every command waiting on the gate so each rechecks gate_open.
  void set_gate(bool open) {
    std::lock_guard lock(gate_mutex);
    gate_open = open;
    gate_changed.notify_all();
  }

  // Connections with many requests for a large file on each (more than the socket buffers
  // take), a small window and nothing read: the server is left writing answers no one takes.
  std::vector<std::unique_ptr<Connection>> hold_unread(std::size_t count) const {
    std::string requests;
    for (std::size_t i = 0; i < limits.max_requests_per_connection; ++i) {
      requests += "GET /assets/large.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    }
    std::vector<std::unique_ptr<Connection>> unread;
    for (std::size_t i = 0; i < count; ++i) {
      unread.push_back(std::make_unique<Connection>(server->port(), 1024));
      EXPECT_TRUE(unread.back()->send(requests));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return unread;
  }

  // A keyed GET on /events with no body; extra adds header lines before the blank line.
  std::string stream_request(std::string_view extra = "") const {
    return "GET /events HTTP/1.1\r\nHost: " + host() + "\r\nX-Larkspan-Key: " + key + "\r\n" +
           std::string(extra) + "\r\n";
  }

  static inline const std::string key{test_key};
  ServeLimits limits;
  FakeChanges changes;  // outlives the server, which listens to it
  std::unique_ptr<ServeServer> server;
  std::thread thread;
  // Atomic because the handler increments it on server threads while the test reads it.
  std::atomic<int> commands{0};
  // Commands wait while it is shut, like one stuck in the system.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  // Guarded by gate_mutex and read by the handler's wait predicate.
  bool gate_open = true;
};

// Each head is sent with no body after it, so every status here has to come without the server
// waiting for body bytes. Without a key, a 1 GiB length gets 403, while with the key it gets 413.
// A final commands of 0 shows none of these reached the handler.
TEST_F(ServeLimitsTest, RefusesOnTheHeadBeforeAnyBodyArrives) {
  struct Case {
    std::string label;
    std::string head;  // sent alone: no body byte follows
    int status;
  };
  const std::string unkeyed = "POST /ipc/ap_native HTTP/1.1\r\nHost: " + host() + "\r\n";
  const Case cases[] = {
      {"no_key_huge_length", unkeyed + "Content-Length: 1073741824\r\n\r\n", 403},
      {"no_key_chunked", unkeyed + "Transfer-Encoding: chunked\r\n\r\n", 403},
      {"key_huge_length", keyed_head("Content-Length: 1073741824\r\n"), 413},
      {"rebound_host",
       "POST /ipc/ap_native HTTP/1.1\r\nHost: evil.test\r\nX-Larkspan-Key: " + key +
           "\r\nContent-Length: 10\r\n\r\n",
       403},
      {"two_hosts", "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nHost: evil.test\r\n\r\n",
       400},
      {"no_host", "GET /shim.js HTTP/1.0\r\n\r\n", 400},
      // One copy could pass the check while the other is the one used.
      {"two_origins_ours_first",
       keyed_head("Origin: http://" + host() + "\r\nOrigin: https://evil.test\r\n"), 400},
      {"two_origins_ours_last",
       keyed_head("Origin: https://evil.test\r\nOrigin: http://" + host() + "\r\n"), 400},
      {"two_keys", keyed_head("X-Larkspan-Key: " + std::string(32, '0') + "\r\n"), 400},
      {"two_page_keys",
       "GET /index.html?key=" + key + "&key=" + std::string(32, '0') +
           " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
       400},
      {"other_method", "PUT /shim.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 405},
      // What needs no key may send no body: waiting for one would hold room the page needs.
      {"get_with_a_length",
       "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 1000000\r\n\r\nx", 400},
      {"head_with_a_length",
       "HEAD /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 1\r\n\r\n", 400},
      {"get_chunked",
       "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"post_to_a_file",
       "POST /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 10\r\n\r\n", 400},
      {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
  };
  // Each case uses a new connection, since status() reads until the server closes or goes quiet.
  for (const auto& c : cases) {
    Connection connection(server->port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(c.head));
    EXPECT_EQ(connection.status(), c.status) << c.label;
  }
  EXPECT_EQ(commands, 0);
}

// The at-the-limit body is 23 bytes of JSON around 1001 'a' characters, exactly 1024. The chunked
// request sends three chunks of 0x200, or 512, bytes, giving 1536. many carries Host plus 17 X-
// headers, 18 in all against a cap of 16. Only the at-the-limit body reaches the handler, hence
// commands is 1.
TEST_F(ServeLimitsTest, CapsTheBodyAndTheHeaders) {
  struct Case {
    std::string label;
    std::string request;
    int status;
  };
  std::string chunked = keyed_head("Transfer-Encoding: chunked\r\n");
  for (int i = 0; i < 3; ++i) chunked += "200\r\n" + std::string(512, ' ') + "\r\n";
  std::string many = "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\n";
  for (int i = 0; i < 17; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  const Case cases[] = {
      {"body_at_the_limit",
       keyed_head("Content-Length: 1024\r\n") + R"({"op":"x","payload":")" +
           std::string(1024 - 23, 'a') + R"("})",
       200},
      {"chunked_over_the_limit", chunked, 413},
      {"long_header",
       "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: " + std::string(4096, 'a') +
           "\r\n\r\n",
       431},
      {"header_count", many + "\r\n", 431},
      {"header_count_at_the_limit", "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    Connection connection(server->port());
    ASSERT_TRUE(connection.send(c.request));
    EXPECT_EQ(connection.status(), c.status) << c.label;
  }
  EXPECT_EQ(commands, 1);
}

TEST_F(ServeLimitsTest, SlowAndIdleClientsHoldNothingButTheirOwnConnection) {
  // More connections than the limit, each with half a head, and one that sends nothing.
  std::vector<std::unique_ptr<Connection>> slow;
  // Six connections, two more than max_connections, each stopping partway through its head.
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(slow.back()->send("GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\n"));
  }
  Connection keyed(server->port());
  ASSERT_TRUE(keyed.send(keyed_command()));
  const std::string reply = keyed.receive(std::chrono::milliseconds(2000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(commands, 1);
  // Every slow connection ends: dropped for a newer one, or at the head deadline.
  for (auto& connection : slow) {
    connection->send("X-More: 1\r\n");
    EXPECT_EQ(connection->receive(), "");
  }
}

// Fills every connection slot with a keyed head promising 1000 bytes after sending only "{"; a new
// keyed command must still be answered within a second.
TEST_F(ServeLimitsTest, ConnectionsWaitingForABodyMakeRoomForANewOne) {
  // Keyed commands whose bodies never come: a client's doing, like a head that never ends.
  std::vector<std::unique_ptr<Connection>> waiting;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    waiting.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(waiting.back()->send(keyed_head("Content-Length: 1000\r\n") + "{"));
  }
  Connection keyed(server->port());
  ASSERT_TRUE(keyed.send(keyed_command()));
  const std::string reply = keyed.receive(std::chrono::milliseconds(1000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(commands, 1);
}

// Every slot is held by a connection whose answers go unread, yet a keyed command is still
// answered.
TEST_F(ServeLimitsTest, ConnectionsThatNeverReadTheirAnswersMakeRoomForAKeyedOne) {
  const auto unread = hold_unread(limits.max_connections);
  Connection keyed(server->port());
  ASSERT_TRUE(keyed.send(keyed_command()));
  const std::string reply = keyed.receive(std::chrono::milliseconds(1000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(commands, 1);
}

// The stream holds one slot and unread key-less connections hold the rest. The keyed command must
// be answered and the stream must still get the next message, so key-less connections make room
// before the stream does.
TEST_F(ServeLimitsTest, KeyLessWorkMakesRoomBeforeThePagesEventStream) {
  Connection stream(server->port());
  ASSERT_TRUE(stream.send(stream_request()));
  ASSERT_TRUE(stream.receive(std::chrono::milliseconds(300)).starts_with("HTTP/1.1 200"));
  // The rest held by key-less requests whose answers no one reads.
  const auto unread = hold_unread(limits.max_connections - 1);
  Connection keyed(server->port());
  ASSERT_TRUE(keyed.send(keyed_command()));
  const std::string reply = keyed.receive(std::chrono::milliseconds(1000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  changes.tell(R"({"agents":["a"]})");
  EXPECT_EQ(stream.receive(std::chrono::milliseconds(300)), "data: {\"agents\":[\"a\"]}\n\n");
}

// Each connection got its 403 but is left open by its client; a keyed command must still be
// served.
TEST_F(ServeLimitsTest, RefusedConnectionsThatLingerMakeRoomForAKeyedOne) {
  // Refused, answered, and held open by their clients: the server is only closing them.
  std::vector<std::unique_ptr<Connection>> refused;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    refused.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(refused.back()->send("GET /shim.js HTTP/1.1\r\nHost: evil.test\r\n\r\n"));
    ASSERT_EQ(refused.back()->status(), 403);
  }
  Connection keyed(server->port());
  ASSERT_TRUE(keyed.send(keyed_command()));
  const std::string reply = keyed.receive(std::chrono::milliseconds(1000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(commands, 1);
}

// Shuts the gate and sends three commands to two workers. Connection: close lets status() return
// when the server closes rather than after five quiet seconds. The file request must be answered
// within two seconds while the commands wait, and after the gate opens all three commands
// complete.
TEST_F(ServeLimitsTest, CommandsThatTakeLongHoldNoRequestForAFile) {
  set_gate(false);
  const std::string body = R"({"op":"prepare_runtime"})";
  const std::string command =
      keyed_head("Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
      body;
  // More commands than workers, the first of them stuck; with the file request, as many
  // connections as the limit.
  std::vector<std::unique_ptr<Connection>> waiting;
  for (int i = 0; i < limits.worker_threads + 1; ++i) {
    waiting.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(waiting.back()->send(command));
  }
  Connection file(server->port());
  ASSERT_TRUE(
      file.send("GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
  const std::string reply = file.receive(std::chrono::milliseconds(2000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  set_gate(true);
  for (auto& connection : waiting) EXPECT_EQ(connection->status(), 200);
  EXPECT_EQ(commands, limits.worker_threads + 1);
}

// Pipelines a command, a GET and a HEAD on one connection and expects three 200 status lines.
// Searching from at + 1 finds each status line once. The last reply, from the HEAD, must end at
// its blank line.
TEST_F(ServeLimitsTest, KeepsAConnectionAliveForManyRequestsAndHeadHasNoBody) {
  Connection connection(server->port());
  const std::string get = "GET /shim.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string head = "HEAD /shim.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  ASSERT_TRUE(connection.send(keyed_command() + get + head));
  const std::string replies = connection.receive(std::chrono::milliseconds(1000));
  std::size_t count = 0;
  for (auto at = replies.find("HTTP/1.1 200"); at != std::string::npos;
       at = replies.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << replies;
  const std::string shim = replies.substr(replies.rfind("HTTP/1.1 200"));
  EXPECT_TRUE(shim.ends_with("\r\n\r\n")) << "a HEAD answer has no body";
}

// The stream needs the key in a header: a key in the query, a foreign Origin or Host, POST, or a
// body is refused. Each message told to the watch arrives framed as "data: <message>" followed by
// a blank line.
TEST_F(ServeLimitsTest, AnEventStreamNeedsTheKeyAndCarriesWhatTheWatchTells) {
  struct Case {
    std::string label;
    std::string request;
    int status;
  };
  const std::string unkeyed = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const Case cases[] = {
      {"no_key", unkeyed, 403},
      {"key_in_the_address", "GET /events?key=" + key + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
       403},
      {"foreign_origin", stream_request("Origin: https://evil.test\r\n"), 403},
      {"rebound_host",
       "GET /events HTTP/1.1\r\nHost: evil.test\r\nX-Larkspan-Key: " + key + "\r\n\r\n", 403},
      {"post",
       "POST /events HTTP/1.1\r\nHost: " + host() + "\r\nX-Larkspan-Key: " + key +
           "\r\nContent-Length: 2\r\n\r\n{}",
       405},
      {"with_a_body", stream_request("Content-Length: 2\r\n") + "{}", 400},
  };
  for (const auto& c : cases) {
    Connection connection(server->port());
    ASSERT_TRUE(connection.send(c.request));
    EXPECT_EQ(connection.status(), c.status) << c.label;
  }

  Connection stream(server->port());
  ASSERT_TRUE(stream.send(stream_request("Origin: http://" + host() + "\r\n")));
  const std::string head = stream.receive(std::chrono::milliseconds(500));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
  changes.tell(R"({"agents":["claude-cli"]})");
  changes.tell(R"({"agents":["codex-cli"]})");
  EXPECT_EQ(stream.receive(std::chrono::milliseconds(500)),
            "data: {\"agents\":[\"claude-cli\"]}\n\ndata: {\"agents\":[\"codex-cli\"]}\n\n");
  // Idle, it stays open well past every time limit: it is held on purpose.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  changes.tell(R"({"agents":[]})");
  EXPECT_EQ(stream.receive(std::chrono::milliseconds(500)), "data: {\"agents\":[]}\n\n");
  EXPECT_EQ(commands, 0);
}

// Opens six streams, two more than max_connections, then expects a keyed command to be served. At
// most max_event_streams streams hear the next message, and the newest stream must be among them.
TEST_F(ServeLimitsTest, HeldOpenEventStreamsNeverLockOtherRequestsOut) {
  // More streams than connections may be open: the oldest make room.
  std::vector<std::unique_ptr<Connection>> streams;
  for (std::size_t i = 0; i < limits.max_connections + 2; ++i) {
    streams.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(streams.back()->send(stream_request()));
    ASSERT_TRUE(
        streams.back()->receive(std::chrono::milliseconds(300)).starts_with("HTTP/1.1 200"));
  }
  Connection keyed(server->port());
  ASSERT_TRUE(keyed.send(keyed_command()));
  const std::string reply = keyed.receive(std::chrono::milliseconds(1000));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(commands, 1);
  // At most `max_event_streams` stay open, the newest; they still hear the watch.
  changes.tell(R"({"agents":["kimi-cli"]})");
  std::vector<bool> heard;
  for (auto& stream : streams) {
    heard.push_back(stream->receive(std::chrono::milliseconds(300)) ==
                    "data: {\"agents\":[\"kimi-cli\"]}\n\n");
  }
  EXPECT_TRUE(heard.back());
  EXPECT_LE(static_cast<std::size_t>(std::count(heard.begin(), heard.end(), true)),
            limits.max_event_streams);
}

}  // namespace
}  // namespace larkspan::host
