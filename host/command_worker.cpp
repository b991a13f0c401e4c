#include "host/command_worker.h"

#include <utility>

namespace larkspan::host {

CommandWorker::CommandWorker(CommandRunner run, ToWindowThread to_window_thread)
    : run_(std::move(run)),
      to_window_thread_(std::move(to_window_thread)),
      long_commands_(run_),
      thread_([this] { loop(); }) {}

CommandWorker::~CommandWorker() {
  long_commands_.stop(LongCommands::closing_grace);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandWorker::post(IpcCall call, Done done) {
  // The answer goes to the window's thread, and the callback with it: what it holds is let go
  // there, not on the long command's thread.
  const bool long_command = long_commands_.start(
      call, [to_window_thread = to_window_thread_, done](const CommandOutcome& outcome) mutable {
        to_window_thread([done = std::move(done), outcome] { done(outcome); });
      });
  if (long_command) return;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(call), std::move(done)});
  }
  wake_.notify_one();
}

void CommandWorker::loop() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    CommandOutcome outcome = run_call(job.call, run_);
    to_window_thread_(
        [done = std::move(job.done), outcome = std::move(outcome)] { done(outcome); });
  }
}

}  // namespace larkspan::host
