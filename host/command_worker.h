#pragma once
// The window front ends' command thread: page commands run one at a time, in arrival order,
// away from the window's thread, so that the window keeps painting meanwhile. Each answer is
// handed back to the window's thread, which finishes the request. Long commands (trying an
// agent) run beside them, each on a thread of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "host/long_commands.h"
#include "host/origin.h"

namespace larkspan::host {

// How long closing the window waits for the command that is running: a file operation or a
// tool ends well within it; one stuck in the system (a hung network file system) does not.
inline constexpr std::chrono::milliseconds shutdown_grace{2000};

class CommandWorker {
 public:
  using Done = std::function<void(const CommandOutcome&)>;
  // Queues a task on the window's thread (the GTK main loop, the Win32 message loop).
  using ToWindowThread = std::function<void(std::function<void()> task)>;

  CommandWorker(CommandRunner run, ToWindowThread to_window_thread);
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;
  // stop(shutdown_grace).
  ~CommandWorker();

  void post(IpcCall call, Done done);

  // Takes no more commands, cancels the long ones (waiting for them as LongCommands::stop
  // does), drops those not yet started, and waits up to `grace` for the one running. False when
  // one still runs: it is left to finish on its own thread and its answer is
  // dropped; since it may still use what the owner is about to free, the owner ends the process
  // (end_process_now) instead of returning from it. From the window's thread only.
  bool stop(std::chrono::milliseconds grace);

 private:
  struct State;
  static void loop(const std::shared_ptr<State>& state);

  // Shared with the thread, which may outlive this object when a command is stuck.
  std::shared_ptr<State> state_;
  LongCommands long_commands_;
  std::thread thread_;
  std::optional<bool> stopped_;  // stop()'s answer, once asked
};

// Ends the process at once with `status`, after flushing the standard streams: for a closed
// window whose command thread cannot be waited for.
[[noreturn]] void end_process_now(int status);

}  // namespace larkspan::host
