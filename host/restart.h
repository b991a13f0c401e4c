#pragma once
// The `restart` operation's host side: a fresh run of this program with the same arguments.

#include <string>
#include <vector>

namespace larkspan::host {

// Replaces the process image; returns only when that fails.
void restart_process(const std::vector<std::string>& argv);

}  // namespace larkspan::host
