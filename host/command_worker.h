#pragma once
// The window front ends' command thread: page commands run one at a time, in arrival order,
// away from the window's thread, so that the window keeps painting meanwhile. Each answer is
// handed back to the window's thread, which finishes the request. Long commands (trying an
// agent) run beside them, each on a thread of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "host/long_commands.h"
#include "host/origin.h"

namespace larkspan::host {

class CommandWorker {
 public:
  using Done = std::function<void(const CommandOutcome&)>;
  // Queues a task on the window's thread (the GTK main loop, the Win32 message loop).
  using ToWindowThread = std::function<void(std::function<void()> task)>;

  CommandWorker(CommandRunner run, ToWindowThread to_window_thread);
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;
  // Cancels the long commands, then waits for the running command: closing the window ends the
  // process after it returns.
  ~CommandWorker();

  void post(IpcCall call, Done done);

 private:
  struct Job {
    IpcCall call;
    Done done;
  };

  void loop();

  CommandRunner run_;
  ToWindowThread to_window_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  LongCommands long_commands_;
  std::thread thread_;
};

}  // namespace larkspan::host
