#pragma once
// Without a usable WebView2 runtime: the reason goes to stderr, the user is asked whether to
// open the page in the default browser instead, and if so it is served on a loopback port
// remembered per user, so that its origin, and with it the signed-in session, stays the same
// from one start to the next.

#include <string>

#include "agents/result.h"
#include "host/window.h"

namespace larkspan::host {

// Runs until the browser page's server ends; 1 when the user declined.
Result<int> without_webview(const WindowConfig& config, CommandRunner run,
                            const std::string& profile_folder, const Error& reason);

}  // namespace larkspan::host
