#pragma once
// Helpers of the per-OS implementations that do not depend on the OS. Only the files under
// posix/ and windows/ include this; shared logic goes through platform.h.

#include <cstddef>
#include <functional>
#include <string>

#include "agents/result.h"

namespace larkspan::platform {

Error too_large(const std::string& path, std::size_t max_bytes);

// Reads the next bytes of an open file into `buffer` (at most `size`); 0 at its end.
using ReadChunk = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads to the end of an open file; more than `max_bytes` (the file may grow) fails.
Result<std::string> read_all(const ReadChunk& read, const std::string& path, std::size_t max_bytes);

}  // namespace larkspan::platform
