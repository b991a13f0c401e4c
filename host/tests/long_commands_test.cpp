/*
 * Tests LongCommands, which runs agent tries on their own rather than in the queue that ordinary
 * commands share. long_call decides from an IpcCall whether it is such a try and which op cancels
 * it. start takes a long call and later answers through its callback, or returns false so the
 * caller runs the call itself. stop cancels every running try and drops its answer. FakeAgents
 * keeps each try blocked until a matching try_agent_cancel arrives, and the last test drives the
 * same flow through ServeServer over HTTP.
 */
#include "host/long_commands.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/serve.h"
#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds an ap_native call with a JSON body, holding `op` and `payload` where the endpoint reads
// them.
IpcCall native_call(json args) {
  return IpcCall{.command = "ap_native",
                 .body = agents::CommandBody{.kind = agents::CommandBody::Kind::json,
                                             .json = std::move(args)}};
}

// The try is named by payload.agentId, which is also the key FakeAgents uses to match a cancel to
// its try.
IpcCall try_call(const std::string& agent) {
  return native_call({{"op", "try_agent"}, {"payload", {{"agentId", agent}}}});
}

// Agent operations whose tries run until they are cancelled.
class FakeAgents {
 public:
  // The command name is ignored: only `op` and payload.agentId decide what happens, and a missing
  // payload gives an empty agent.
  CommandOutcome run(std::string_view, const agents::CommandBody& body) {
    const std::string op = body.json.value("op", "");
    const std::string agent = body.json.contains("payload")
                                  ? body.json["payload"].value("agentId", std::string())
                                  : std::string();
    std::unique_lock lock(mutex_);
    // The try counts itself as started, then waits with the lock released until its own agent is
    // cancelled; it ends ok only when the cancel came within the guard.
    if (op == "try_agent") {
      ++started_;
      changed_.notify_all();
      // A hang guard: a cancel that never comes fails the test instead of holding it.
      const bool cancelled =
          changed_.wait_for(lock, 30s, [&] { return cancelled_.contains(agent); });
      return CommandOutcome{.ok = cancelled, .body = "\"ended " + agent + "\""};
    }
    // The cancel records the agent and wakes every waiting try; each checks only its own name, so
    // one cancel ends just the matching try.
    if (op == "try_agent_cancel") {
      cancelled_.insert(agent);
      changed_.notify_all();
      return CommandOutcome{.ok = true, .body = R"({"cancelled":true})"};
    }
    // Any other op answers at once with "ran <op>", which the serve test compares as its HTTP
    // body.
    return CommandOutcome{.ok = true, .body = "\"ran " + op + "\""};
  }

  CommandRunner runner() {
    return
        [this](std::string_view name, const agents::CommandBody& body) { return run(name, body); };
  }

  // started_ never goes down, so tries that have already ended still count toward `count`.
  bool wait_started(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return started_ >= count; });
  }

  // Returns a copy taken under the lock, so callers may read it while tries still run.
  std::set<std::string> cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::set<std::string> cancelled_;
};

// Only ap_native with op try_agent is long. A string agentId becomes the agent name; a missing
// payload or a numeric id gives an empty name with the same cancel op. Its cancel, other ops,
// other commands, bytes bodies and unreadable bodies are not long.
TEST(LongCommands, OnlyTheTablesLongOperationsAreLong) {
  const LongCall tried{.agent = "codex-cli", .cancel = "try_agent_cancel"};
  const LongCall unnamed{.agent = "", .cancel = "try_agent_cancel"};
  const struct {
    std::string label;
    IpcCall call;
    std::optional<LongCall> long_call;
  } cases[] = {
      {"a try", try_call("codex-cli"), tried},
      {"a try without a payload", native_call({{"op", "try_agent"}}), unnamed},
      {"a try with a numeric id", native_call({{"op", "try_agent"}, {"payload", {{"agentId", 7}}}}),
       unnamed},
      {"another op", native_call({{"op", "detect"}, {"payload", {{"agentId", "codex-cli"}}}}),
       std::nullopt},
      {"its cancel", native_call({{"op", "try_agent_cancel"}}), std::nullopt},
      {"another command", IpcCall{.command = "try_agent", .body = agents::CommandBody{}},
       std::nullopt},
      {"raw bytes",
       IpcCall{.command = "ap_native",
               .body = agents::CommandBody{.kind = agents::CommandBody::Kind::bytes, .json = {}}},
       std::nullopt},
      {"an unreadable body", IpcCall{.command = "ap_native", .body = Error{"bad"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(long_call(c.call), c.long_call) << c.label;
}

TEST(LongCommands, ATryRunsBesideTheOthersAndAnswersWhenItEnds) {
  FakeAgents fake;
  LongCommands commands(fake.runner());
  std::promise<CommandOutcome> answered;
  ASSERT_TRUE(commands.start(try_call("codex-cli"),
                             [&](const CommandOutcome& outcome) { answered.set_value(outcome); }));
  ASSERT_TRUE(fake.wait_started(1));
  // A call that is not long is refused with false, leaving it to the caller to run.
  EXPECT_FALSE(commands.start(native_call({{"op", "detect"}}), [](const CommandOutcome&) {}));
  // The cancel is an ordinary command: it runs while the try does.
  const agents::CommandBody cancel{
      .kind = agents::CommandBody::Kind::json,
      .json = {{"op", "try_agent_cancel"}, {"payload", {{"agentId", "codex-cli"}}}}};
  // The cancel goes straight to the fake, not through LongCommands, and it still reaches the try
  // while that try runs.
  fake.run("ap_native", cancel);
  auto future = answered.get_future();
  // The answer arrives on another thread, so it is handed over through the promise; the 30 s wait
  // only guards against a hang.
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get().body, "\"ended codex-cli\"");
  // stop returns true here because nothing is left running within the grace.
  EXPECT_TRUE(commands.stop(5s));
}

TEST(LongCommands, StoppingCancelsWhatRunsAndDropsTheAnswers) {
  FakeAgents fake;
  LongCommands commands(fake.runner());
  std::atomic<int> answers = 0;
  for (const char* agent : {"codex-cli", "claude-cli"}) {
    ASSERT_TRUE(commands.start(try_call(agent), [&](const CommandOutcome&) { ++answers; }));
  }
  ASSERT_TRUE(fake.wait_started(2));
  // stop sends try_agent_cancel for every running agent, which is why both names appear as
  // cancelled, and it drops both outcomes, so neither callback runs.
  EXPECT_TRUE(commands.stop(10s));
  EXPECT_EQ(fake.cancelled(), (std::set<std::string>{"codex-cli", "claude-cli"}));
  EXPECT_EQ(answers, 0);
  // Closed: a late try is taken and never runs.
  EXPECT_TRUE(commands.start(try_call("kimi-cli"), [&](const CommandOutcome&) { ++answers; }));
  EXPECT_EQ(answers, 0);
}

TEST(LongCommands, AFloodOfTriesIsRefused) {
  FakeAgents fake;
  LongCommands commands(fake.runner());
  // Fills every slot, max_running tries in all.
  for (int i = 0; i < LongCommands::max_running; ++i) {
    ASSERT_TRUE(
        commands.start(try_call("agent-" + std::to_string(i)), [](const CommandOutcome&) {}));
  }
  std::optional<CommandOutcome> refused;
  // One past the limit is still taken, but it is answered before start returns, with a refusal
  // that the test reads at once.
  ASSERT_TRUE(commands.start(try_call("one-more"), [&](const CommandOutcome& o) { refused = o; }));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->body, "\"too many agent tries at once\"");
  // All the tries that were taken did reach the fake before stop cancels them.
  ASSERT_TRUE(fake.wait_started(LongCommands::max_running));
  EXPECT_TRUE(commands.stop(10s));
}

TEST(LongCommands, ServeAnswersOtherCommandsWhileATryRunsAndACancelEndsIt) {
  FakeAgents fake;
  // The same 32-byte key goes into the page settings and into the X-Larkspan-Key header of every
  // request.
  const std::string key(32, 'a');
  // Port 0 lets the system choose a free port, which server->port() then reports to the client.
  auto bound = ServeServer::bind(
      0, key,
      [](std::string origin) {
        return AppOrigin(fixture_assets(), "",
                         PageSettings{.site_url = "https://site.test",
                                      .api_base_url = "https://site.test",
                                      .version = "0",
                                      .key = std::string(32, 'a')},
                         std::move(origin));
      },
      fake.runner());
  ASSERT_TRUE(bound.has_value());
  std::unique_ptr<ServeServer> server = std::move(*bound);
  // run blocks while it serves, so it gets its own thread; stop ends it and join waits for it.
  std::thread loop([&] { server->run(); });
  const auto post = [&](const json& args) {
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(30, 0);  // hang guard
    auto result =
        client.Post("/ipc/ap_native", {{"X-Larkspan-Key", key}}, args.dump(), "application/json");
    return result ? result->body : std::string("no answer");
  };

  // The try is posted from another thread because its HTTP answer comes only after the cancel.
  auto tried = std::async(std::launch::async, [&] {
    return post({{"op", "try_agent"}, {"payload", {{"agentId", "gemini-cli"}}}});
  });
  ASSERT_TRUE(fake.wait_started(1));
  // detect is answered while the try is still open, so the server does not hold other commands
  // behind it.
  EXPECT_EQ(post({{"op", "detect"}}), "\"ran detect\"");
  EXPECT_EQ(post({{"op", "try_agent_cancel"}, {"payload", {{"agentId", "gemini-cli"}}}}),
            R"({"cancelled":true})");
  // Blocks until the cancel ends the try; its HTTP body is the fake's "ended" text.
  EXPECT_EQ(tried.get(), "\"ended gemini-cli\"");
  server->stop();
  loop.join();
}

}  // namespace
}  // namespace larkspan::host
