#pragma once
// The start state (agents/start_state.h) worked out beside the window's own start, so that the
// first page is served with it without waiting for the page to ask.

#include <functional>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

namespace larkspan::host {

class HeadStart {
 public:
  // Starts `work` on a thread of its own at once.
  explicit HeadStart(std::function<nlohmann::json()> work);
  HeadStart(const HeadStart&) = delete;
  HeadStart& operator=(const HeadStart&) = delete;

  // The result, for the first page only (waiting for it if need be); null after that, since a
  // page loaded later would be shown what was true at start.
  nlohmann::json take();

 private:
  std::mutex mutex_;
  std::future<nlohmann::json> result_;
};

}  // namespace larkspan::host
