/*
 * Copies each of the argc arguments, program name included, into strings in order.
 */
#include "host/startup.h"

namespace larkspan::host {

std::vector<std::string> start_process(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace larkspan::host
