#pragma once
// Helpers of the per-OS implementations that do not depend on the OS. Only the files under
// posix/ and windows/ include this; shared logic goes through platform.h.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::platform {

Error too_large(const std::string& path, std::size_t max_bytes);

// Reads the next bytes of an open file into `buffer` (at most `size`); 0 at its end.
using ReadChunk = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads to the end of an open file; more than `max_bytes` (the file may grow) fails.
Result<std::string> read_all(const ReadChunk& read, const std::string& path, std::size_t max_bytes);

// What a captured run keeps of one output stream: its first `limit` bytes, or its last. The
// stream is read to its end either way, so that the program never blocks on a full pipe.
// The stream goes through the request's filter first, so that the cut falls on what the
// filter made of it.
class StreamCapture {
 public:
  enum class Keep { head, tail };
  StreamCapture(std::size_t limit, Keep keep, const CaptureRequest& request)
      : limit_(limit), keep_(keep), filter_(request.filter ? request.filter() : nullptr) {}
  void add(std::string_view bytes);
  // The stream ended.
  void finish();
  std::string& text() { return text_; }
  bool cut() const { return cut_; }

 private:
  void keep(std::string_view bytes);

  std::size_t limit_;
  Keep keep_;
  std::unique_ptr<StreamFilter> filter_;
  std::string filtered_;
  std::string text_;
  bool cut_ = false;
};

// Calls `step` (which reads the pipes and says whether the program exited) until the program
// exits, `cancel` is raised or `limit` has passed since `started`; sets the run's end and
// duration. True when the program exited.
bool wait_for_end(const std::function<bool()>& step, const CancelFlag& cancel,
                  std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit,
                  CapturedRun& run);

// Ends both streams and hands what was kept of them to the run.
void keep_output(StreamCapture& out, StreamCapture& err, CapturedRun& run);

// How long a captured run still reads its pipes once its process tree was ended: a process
// that left the tree may hold them open.
inline constexpr std::chrono::milliseconds drain_limit{2000};

}  // namespace larkspan::platform
