/*
 * Picks out the long-running ap_native calls and runs each one on a detached thread of its own, so
 * the caller's queue goes on. The LongCommands object and every thread it starts share one State:
 * a mutex guards the list of running calls, and each thread removes its own entry and signals
 * `ended` when it is done. stop sets `stopping`, sends each running call's cancel command through
 * the same runner round after round, and waits on `ended` until the list is empty or the grace
 * runs out. Answers that arrive after stop are kept, not delivered.
 */
#include "host/long_commands.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/dispatch.h"

namespace larkspan::host {
namespace {

using nlohmann::json;

// A failed outcome whose body is the message as a compact JSON string.
CommandOutcome refusal(const std::string& message) {
  return CommandOutcome{.ok = false, .body = agents::to_compact_json(json(message))};
}

}  // namespace

// Any mismatch (another command, a raw body, args that are not an object, a missing or non-string
// op, an op not marked long) gives nullopt, so the caller runs the call the ordinary way; a long
// op without an object payload or a string agentId still counts, with an empty agent.
std::optional<LongCall> long_call(const IpcCall& call) {
  if (call.command != "ap_native" || !call.body ||
      call.body->kind != agents::CommandBody::Kind::json) {
    return std::nullopt;
  }
  const json& args = call.body->json;
  if (!args.is_object()) return std::nullopt;
  auto op = args.find("op");
  if (op == args.end() || !op->is_string()) return std::nullopt;
  auto long_running = agents::long_running(op->get_ref<const std::string&>());
  if (!long_running) return std::nullopt;
  LongCall long_call{.agent = {}, .cancel = long_running->cancel};
  auto payload = args.find("payload");
  if (payload == args.end() || !payload->is_object()) return long_call;
  auto agent = payload->find("agentId");
  if (agent != payload->end() && agent->is_string()) long_call.agent = agent->get<std::string>();
  return long_call;
}

// Held through a shared_ptr, so a thread still running after stop, or after the object is gone,
// keeps its mutex, list and runner.
struct LongCommands::State {
  CommandRunner run;
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<LongCall> running;
  bool stopping = false;
  // Answers that came after stop: they may hold the front end's objects, so the thread that
  // stops lets them go, never a command's own thread.
  std::vector<Done> unanswered;
};

LongCommands::LongCommands(CommandRunner run) : state_(std::make_shared<State>()) {
  state_->run = std::move(run);
}

LongCommands::~LongCommands() {
  if (!stopped_) stop(closing_grace);
}

bool LongCommands::start(const IpcCall& call, Done done) {
  auto running = long_call(call);
  if (!running) return false;
  bool full = false;
  {
    std::lock_guard lock(state_->mutex);
    // Counts as handled although `done` is dropped uncalled.
    if (state_->stopping) return true;  // closing: nobody waits for an answer
    // Checked and pushed under one lock, so two starts cannot both pass the limit when seven are
    // running.
    full = state_->running.size() >= static_cast<std::size_t>(max_running);
    if (!full) state_->running.push_back(*running);
  }
  if (full) {
    done(refusal("too many agent tries at once"));
    return true;
  }
  std::thread([state = state_, call, running = std::move(*running),
               done = std::move(done)]() mutable {
    // Runs without the lock, so other starts, cancels and stop go on meanwhile.
    const CommandOutcome outcome = run_call(call, state->run);
    std::unique_lock lock(state->mutex);
    if (state->stopping) {
      // Once stopping, the answer is dropped and the callback parked, to be let go by the thread
      // that stops.
      state->unanswered.push_back(std::move(done));
    } else {
      // The callback runs unlocked, then is released here before the lock is taken again.
      lock.unlock();
      done(outcome);
      done = nullptr;
      lock.lock();
    }
    // Erasing by value is enough: equal LongCalls (same agent and cancel) are interchangeable, so
    // removing the first match keeps the count right.
    state->running.erase(std::find(state->running.begin(), state->running.end(), running));
    state->ended.notify_all();
  }).detach();
  return true;
}

bool LongCommands::stop(std::chrono::milliseconds grace) {
  // Later calls, the destructor's among them, return the first result without sending cancels
  // again.
  if (stopped_) return *stopped_;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  // A try that has not reached its agent yet misses a cancel: each round sends them again.
  while (!state_->running.empty() && std::chrono::steady_clock::now() < deadline) {
    // A copy, so the cancels go out unlocked while finishing threads erase from the live list.
    const std::vector<LongCall> running = state_->running;
    lock.unlock();
    for (const LongCall& call : running) {
      // For agent "a1" the body is {"op": <cancel>, "payload": {"agentId": "a1"}}; the answer is
      // ignored.
      const agents::CommandBody cancel{
          .kind = agents::CommandBody::Kind::json,
          .json = {{"op", call.cancel}, {"payload", {{"agentId", call.agent}}}}};
      (void)state_->run("ap_native", cancel);
    }
    lock.lock();
    // Wakes at any end or after 100 ms at most, so cancels are resent about every 100 ms: up to
    // some 40 rounds in a 4000 ms grace.
    state_->ended.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(100)));
  }
  const bool finished = state_->running.empty();
  std::vector<Done> unanswered;
  // Parked callbacks go only when every thread has ended; the local vector destroys them after the
  // unlock. Otherwise they stay in State, kept alive by the threads that still run.
  if (finished) unanswered.swap(state_->unanswered);
  lock.unlock();
  stopped_ = finished;
  return finished;
}

}  // namespace larkspan::host
