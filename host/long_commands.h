#pragma once
// Commands that take long run beside the others. Every front end runs page commands one at a
// time, in arrival order; an operation the dispatch table marks long-running (trying an agent
// runs the agent for up to 90 s) runs on a thread of its own and answers when it ends, while
// the other commands, its cancel among them, go on. Closing cancels what runs.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/origin.h"

namespace larkspan::host {

// A call of a long-running operation: the agent it runs (the id as given, empty when none was)
// and the operation that ends it.
struct LongCall {
  std::string agent;
  std::string_view cancel;

  bool operator==(const LongCall&) const = default;
};

// The long call `call` makes, when it is `ap_native` with an op the dispatch table marks
// long-running.
std::optional<LongCall> long_call(const IpcCall& call);

class LongCommands {
 public:
  // Called once with the answer, on the command's own thread (or at once, for a refusal): it
  // must hand the answer over to its front end's thread.
  using Done = std::function<void(const CommandOutcome&)>;

  // At most this many run at once; a try of an agent whose try runs is refused quickly, so
  // more would only be a flood.
  static constexpr int max_running = 8;
  // How long closing waits for cancelled tries: longer than a run reads its pipes after its
  // tree was ended, so that no try outlives what it uses.
  static constexpr std::chrono::milliseconds closing_grace{4000};

  explicit LongCommands(CommandRunner run);
  LongCommands(const LongCommands&) = delete;
  LongCommands& operator=(const LongCommands&) = delete;
  // stop(a short grace), unless stop was called.
  ~LongCommands();

  // False for a call that is not a long command; otherwise starts it and returns true.
  bool start(const IpcCall& call, Done done);

  // Takes no more, cancels every running one through its cancel command, and waits up to
  // `grace` for them to end; their answers are dropped. False when one still runs: it stays on
  // its thread, which keeps only what this object shared with it.
  bool stop(std::chrono::milliseconds grace);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::optional<bool> stopped_;
};

}  // namespace larkspan::host
