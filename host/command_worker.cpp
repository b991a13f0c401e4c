#include "host/command_worker.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <utility>

namespace larkspan::host {

struct CommandWorker::State {
  struct Job {
    IpcCall call;
    Done done;
  };

  CommandRunner run;
  ToWindowThread to_window_thread;
  std::mutex mutex;
  std::condition_variable wake;  // a job came, or stop
  std::condition_variable idle;  // the running job ended
  std::deque<Job> jobs;
  bool stopping = false;
  bool running = false;
  // The answer callback of a command that ended after stop: it holds the window's objects, so
  // the window's thread lets it go.
  Done unanswered;
};

CommandWorker::CommandWorker(CommandRunner run, ToWindowThread to_window_thread)
    : state_(std::make_shared<State>()), long_commands_(run) {
  state_->run = std::move(run);
  state_->to_window_thread = std::move(to_window_thread);
  thread_ = std::thread([state = state_] { loop(state); });
}

CommandWorker::~CommandWorker() { stop(shutdown_grace); }

void CommandWorker::post(IpcCall call, Done done) {
  // The answer goes to the window's thread, and the callback with it: what it holds is let go
  // there, not on the long command's thread.
  const bool long_command = long_commands_.start(
      call, [to_window_thread = state_->to_window_thread, done](const CommandOutcome& outcome) {
        to_window_thread([done, outcome] { done(outcome); });
      });
  if (long_command) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(State::Job{std::move(call), std::move(done)});
  }
  state_->wake.notify_one();
}

bool CommandWorker::stop(std::chrono::milliseconds grace) {
  if (stopped_) return *stopped_;
  const bool tries_ended = long_commands_.stop(LongCommands::closing_grace);
  std::deque<State::Job> dropped;
  bool finished = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
    state_->wake.notify_one();
    finished = state_->idle.wait_for(lock, grace, [this] { return !state_->running; });
  }
  if (finished) {
    thread_.join();
    state_->unanswered = nullptr;
  } else {
    thread_.detach();
  }
  stopped_ = finished && tries_ended;
  return *stopped_;
}

void CommandWorker::loop(const std::shared_ptr<State>& state) {
  for (;;) {
    std::unique_lock lock(state->mutex);
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->stopping) return;
    State::Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    state->running = true;
    lock.unlock();

    CommandOutcome outcome = run_call(job.call, state->run);

    lock.lock();
    state->running = false;
    state->idle.notify_all();
    // After stop the window's thread is gone or going: the answer has no one to go to.
    if (state->stopping) {
      state->unanswered = std::move(job.done);
      return;
    }
    lock.unlock();
    state->to_window_thread(
        [done = std::move(job.done), outcome = std::move(outcome)] { done(outcome); });
  }
}

void end_process_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace larkspan::host
