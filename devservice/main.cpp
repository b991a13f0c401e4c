// larkspan-devservice: a local stand-in for the Larkspan service, for running the app end to end
// on one machine and for tests that need a real HTTP peer.

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "devservice/prices.h"
#include "devservice/routes.h"
#include "devservice/store.h"

namespace {

// Printed to stdout by --help and to stderr after any usage error, so both paths show the same
// option list.
constexpr std::string_view usage =
    "usage: larkspan-devservice [options]\n"
    "  --port N            port to listen on; 0 picks a free one (default 0)\n"
    "  --host HOST         loopback address to bind (default 127.0.0.1)\n"
    "  --db PATH           SQLite database file, or :memory: (default larkspan-devservice.db)\n"
    "  --code CODE         fixed verification code instead of random six-digit codes\n"
    "  --prices FILE       price list JSON file, re-read on every request\n"
    "  --balance N         starting wallet balance of new accounts in USD (default 25.00)\n"
    "  --test-endpoints    enable GET /__test/telemetry and GET /__test/last-code\n"
    "  --help              show this help\n";

// Every option not given keeps its default here; the balance is held in whole cents, so 2500 is
// the 25.00 USD of the usage text.
struct Options {
  int port = 0;
  std::string host = "127.0.0.1";
  std::string db = "larkspan-devservice.db";
  std::optional<std::string> code;
  std::optional<std::string> prices;
  std::int64_t balance_cents = 2500;
  bool test_endpoints = false;
};

// Usage errors travel as std::invalid_argument so main can print the message with the usage text
// and exit 2, apart from the status 1 of start-up failures.
[[noreturn]] void bad_usage(const std::string& message) { throw std::invalid_argument(message); }

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Advancing i consumes the value, so it is never read again as an option; an option in last
    // place has no value and is a usage error.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad_usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      std::exit(0);
    } else if (arg == "--port") {
      const auto text = value();
      int port = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      // from_chars must consume the whole text, so "80x" and " 80" are refused rather than read as
      // 80.
      if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        bad_usage("--port needs a number from 0 to 65535");
      }
      options.port = port;
    } else if (arg == "--host") {
      options.host = value();
      if (!is_loopback(options.host)) bad_usage("--host must be a loopback address");
    } else if (arg == "--db") {
      options.db = value();
      if (options.db.empty()) bad_usage("--db needs a path");
    } else if (arg == "--code") {
      options.code = value();
      if (options.code->empty() || options.code->size() > 12 ||
          options.code->find_first_not_of("0123456789") != std::string::npos) {
        bad_usage("--code needs digits only");
      }
    } else if (arg == "--prices") {
      options.prices = value();
    } else if (arg == "--balance") {
      const auto text = value();
      double amount = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), amount);
      if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(amount) ||
          amount < 0 || amount > 1e9) {
        bad_usage("--balance needs a non-negative amount");
      }
      // llround turns the amount into cents, rounding half away from zero: "0.125" gives 12.5 and
      // then 13 cents; the 1e9 cap keeps the product far inside int64.
      options.balance_cents = std::llround(amount * 100);
    } else if (arg == "--test-endpoints") {
      options.test_endpoints = true;
    } else {
      bad_usage("unknown option " + std::string(arg));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  namespace ds = larkspan::devservice;
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::cerr << "larkspan-devservice: " << e.what() << "\n" << usage;
    return 2;
  }

  if (options.prices) {
    // A bad price file stops start-up here instead of failing each pricing request later; the
    // routes still read the file again on every request.
    if (auto prices = ds::load_price_list(*options.prices); !prices) {
      std::cerr << "larkspan-devservice: " << prices.error().message << "\n";
      return 1;
    }
  }

  ds::StoreConfig config;
  config.db_path = options.db;
  config.fixed_code = options.code;
  config.starting_balance_cents = options.balance_cents;
  config.remember_codes = options.test_endpoints;
  auto store = ds::Store::open(std::move(config));
  if (!store) {
    std::cerr << "larkspan-devservice: " << store.error().message << "\n";
    return 1;
  }

  // Signals are taken by one waiting thread, so no handler runs inside a server thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the stopper and the server's worker threads are created, so they inherit the
  // mask and SIGINT or SIGTERM stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex log_mutex;
  ds::RouteOptions routes;
  if (options.prices) routes.prices_file = *options.prices;
  routes.test_endpoints = options.test_endpoints;
  // Handlers run on several server threads; the mutex keeps their log lines from interleaving on
  // stderr.
  routes.log = [&log_mutex](const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::cerr << line << std::endl;
  };

  httplib::Server server;
  ds::install_routes(server, **store, routes);

  int port = options.port;
  // Port 0 lets the library pick a free port and returns it, or a negative value on failure; a
  // fixed port reports only success, mapped to -1 here.
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "larkspan-devservice: cannot listen on " << options.host << ":" << options.port
              << "\n";
    return 1;
  }

  const std::string shown_host =
      options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  // std::endl flushes, so a parent process reading stdout sees the bound port at once, even when
  // port 0 was requested.
  std::cout << "larkspan-devservice listening on http://" << shown_host << ":" << port << std::endl;

  std::thread stopper([&server, &stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });

  const bool served = server.listen_after_bind();
  // Wakes the stopper when the server ended on its own.
  pthread_kill(stopper.native_handle(), SIGTERM);
  // Joined before returning, since the thread holds references to server and stop_signals, both
  // locals of main.
  stopper.join();
  return served ? 0 : 1;
}
