#pragma once
// What the process needs from its system before anything else runs.

#include <string>
#include <vector>

namespace larkspan::host {

// The program's arguments, argv[0] first, as UTF-8. Where the process has no console of its
// own (a windowed program started from a terminal), the standard streams are connected to
// the parent's console first, so that `native` and `ipc` still print.
std::vector<std::string> start_process(int argc, char** argv);

}  // namespace larkspan::host
