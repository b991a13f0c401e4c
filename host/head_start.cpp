#include "host/head_start.h"

#include <utility>

namespace larkspan::host {

HeadStart::HeadStart(std::function<nlohmann::json()> work)
    : result_(std::async(std::launch::async, std::move(work))) {}

nlohmann::json HeadStart::take() {
  std::lock_guard lock(mutex_);
  if (!result_.valid()) return nullptr;
  try {
    return result_.get();
  } catch (...) {
    // A start without its head start is an ordinary start.
    return nullptr;
  }
}

}  // namespace larkspan::host
