#pragma once
// A sandbox for fuzzing: a private home, no programs on PATH, and a platform that aborts on
// any write outside that home and refuses to start anything.

#include "agents/platform/platform.h"

namespace larkspan::fuzzing {

// Sets HOME, XDG_DATA_HOME and PATH to a fresh temporary folder (once per process).
const std::string& sandbox_home();

platform::Platform& guarded_platform();

}  // namespace larkspan::fuzzing
