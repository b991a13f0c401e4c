#include "host/command_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace larkspan::host {
namespace {

// The window's thread as the worker sees it: a queue the test drains on its own thread.
class WindowThread {
 public:
  CommandWorker::ToWindowThread poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_all();
    };
  }

  // Runs `count` tasks as they come; false when they do not come (a hang guard, not a timing).
  bool run(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !tasks_.empty(); })) {
        return false;
      }
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// A command that runs until the test lets it go, like one stuck in a hung file system.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  bool left = false;

  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    left = true;
    changed.notify_all();
  }
  bool wait_until(bool Gate::*flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

IpcCall call(std::string command) {
  IpcCall made;
  made.command = std::move(command);
  return made;
}

TEST(CommandWorker, RunsCommandsInOrderAndAnswersOnTheWindowsThread) {
  WindowThread window;
  std::vector<std::string> ran;
  std::vector<std::string> answered;
  CommandWorker worker(
      [&](std::string_view name, const agents::CommandBody&) {
        ran.emplace_back(name);
        return CommandOutcome{.ok = true, .body = "\"" + std::string(name) + "\""};
      },
      window.poster());
  for (const char* name : {"a", "b", "c"}) {
    worker.post(call(name),
                [&](const CommandOutcome& outcome) { answered.push_back(outcome.body); });
  }
  ASSERT_TRUE(window.run(3));
  EXPECT_TRUE(worker.stop(shutdown_grace));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\""}));
}

TEST(CommandWorker, StoppingDoesNotWaitForACommandStuckInTheSystem) {
  WindowThread window;
  auto gate = std::make_shared<Gate>();
  auto worker = std::make_unique<CommandWorker>(
      [gate](std::string_view name, const agents::CommandBody&) {
        if (name == "stuck") gate->pass();
        return CommandOutcome{.ok = true, .body = "null"};
      },
      window.poster());
  bool answered = false;
  worker->post(call("stuck"), [&](const CommandOutcome&) { answered = true; });
  worker->post(call("queued"), [&](const CommandOutcome&) { answered = true; });
  ASSERT_TRUE(gate->wait_until(&Gate::entered));

  // Returns although the command is still running; destroying the worker does not wait either.
  EXPECT_FALSE(worker->stop(std::chrono::milliseconds(50)));
  worker.reset();

  // The command ends later: its answer goes nowhere, and the queued one never ran.
  gate->release();
  ASSERT_TRUE(gate->wait_until(&Gate::left));
  EXPECT_EQ(window.waiting(), 0u);
  EXPECT_FALSE(answered);
}

TEST(CommandWorker, StoppingWaitsForACommandThatEndsWithinTheGrace) {
  WindowThread window;
  auto gate = std::make_shared<Gate>();
  std::vector<std::string> ran;
  CommandWorker worker(
      [&](std::string_view name, const agents::CommandBody&) {
        ran.emplace_back(name);
        gate->pass();
        return CommandOutcome{.ok = true, .body = "null"};
      },
      window.poster());
  worker.post(call("running"), [](const CommandOutcome&) {});
  ASSERT_TRUE(gate->wait_until(&Gate::entered));
  std::thread releaser([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->release();
  });
  EXPECT_TRUE(worker.stop(std::chrono::seconds(10)));
  releaser.join();
  EXPECT_EQ(ran, std::vector<std::string>{"running"});
}

}  // namespace
}  // namespace larkspan::host
