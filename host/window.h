#pragma once
// The main window: one per front end (gtk/: GTK 3 and WebKitGTK; windows/: Win32 and
// WebView2), each showing the application origin in a web view. Only the front end's own
// folder knows its toolkit.

#include <string>
#include <string_view>

#include "agents/platform/platform.h"
#include "agents/result.h"
#include "host/agent_watch.h"
#include "host/origin.h"

namespace larkspan::host {

// The window's client area at every start, and the smallest it can be made, in logical pixels.
struct WindowSize {
  int width;
  int height;
};
inline constexpr WindowSize start_size{1080, 700};
inline constexpr WindowSize minimum_size{960, 640};

// The page's background colour (web/src/styles), shown until the page paints instead of white.
struct Colour {
  unsigned char red, green, blue;
};
inline constexpr Colour page_background{0xf4, 0xf5, 0xfa};

struct WindowConfig {
  PageSettings page;
  AssetTable assets;
  std::string_view ipc_client;
  platform::Platform* os = nullptr;  // folders and the system browser
  // What the first page is served with beside its settings (null or empty: nothing).
  AppOrigin::StartSource start_state;
  // What the page is told as it happens; none: the page refreshes on focus only.
  AgentChanges* changes = nullptr;
  bool smoke_test = false;
  int smoke_hold_ms = 0;
  int smoke_idle_ms = 0;
  std::string smoke_sign_in_code;
  bool smoke_steps = false;
};

// Connects to the display; false when there is none.
bool open_display();

// Shows the window and runs the event loop until it closes. Commands run on one worker
// thread, one at a time in arrival order, so the window keeps painting meanwhile.
// Returns the exit status, or the reason the window could not start.
Result<int> run_window(const WindowConfig& config, CommandRunner run);

}  // namespace larkspan::host
