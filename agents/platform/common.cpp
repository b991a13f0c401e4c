// What the system platform does the same way on every OS.

#include "agents/platform/common.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "agents/platform/system_platform.h"

namespace larkspan::platform {

Error too_large(const std::string& path, std::size_t max_bytes) {
  return Error{"larger than " + std::to_string(max_bytes) + " bytes: " + path};
}

// At most 65536 bytes can be held past max_bytes before the read fails.
Result<std::string> read_all(const ReadChunk& read, const std::string& path,
                             std::size_t max_bytes) {
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) return got.error();
    if (*got == 0) break;
    content.append(buffer.data(), *got);
    // The size is checked after every chunk, so a file that grows while it is read still fails
    // once past the limit, and what was read is dropped.
    if (content.size() > max_bytes) return too_large(path, max_bytes);
  }
  return content;
}

// filtered_ is reused as scratch space for what the filter made of each chunk.
void StreamCapture::add(std::string_view bytes) {
  if (!filter_) return keep(bytes);
  filtered_.clear();
  filter_->feed(bytes, filtered_);
  keep(filtered_);
}

void StreamCapture::finish() {
  if (!filter_) return;
  filtered_.clear();
  filter_->finish(filtered_);
  keep(filtered_);
  // Once the filter is gone, a second finish does nothing, and later add calls keep bytes
  // unfiltered.
  filter_.reset();
}

void StreamCapture::keep(std::string_view bytes) {
  if (keep_ == Keep::head) {
    // For example, with limit 10 and 8 bytes kept, a 5-byte chunk keeps 2 of its bytes and marks
    // the cut.
    const std::size_t room = limit_ - std::min(limit_, text_.size());
    if (bytes.size() > room) cut_ = true;
    text_.append(bytes.substr(0, room));
    return;
  }
  text_.append(bytes);
  // Tail keeps everything and then erases from the front, leaving the last limit_ bytes.
  if (text_.size() > limit_) {
    text_.erase(0, text_.size() - limit_);
    cut_ = true;
  }
}

bool wait_for_end(const std::function<bool()>& step, const CancelFlag& cancel,
                  std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit,
                  CapturedRun& run) {
  using Clock = std::chrono::steady_clock;
  bool exited = false;
  // step() is called back to back with no wait here. Exit is checked before cancel and time, so a
  // program that exits just as the limit passes counts as exited.
  for (;;) {
    if (step()) {
      exited = true;
      break;
    }
    if (cancel.raised()) {
      run.end = CapturedRun::End::cancelled;
      break;
    }
    if (Clock::now() >= started + limit) {
      run.end = CapturedRun::End::timed_out;
      break;
    }
  }
  // Duration is set on every path, including a cancel or a timeout.
  run.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return exited;
}

void keep_output(StreamCapture& out, StreamCapture& err, CapturedRun& run) {
  out.finish();
  err.finish();
  run.out = std::move(out.text());
  run.err = std::move(err.text());
  run.out_cut = out.cut();
  run.err_cut = err.cut();
}

Platform& system_platform() {
  static SystemPlatform instance;
  return instance;
}

std::int64_t SystemPlatform::unix_time() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace larkspan::platform
