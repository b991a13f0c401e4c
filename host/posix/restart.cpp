#include <unistd.h>

#include <string>
#include <vector>

#include "host/restart.h"

namespace larkspan::host {

void restart_process(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  // The new run must not inherit our sockets and display connections.
  ::close_range(3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", pointers.data());
}

}  // namespace larkspan::host
