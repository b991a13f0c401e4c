#pragma once
// Per-monitor DPI for the Windows window: the process's awareness, a window's DPI, and window
// sizes given in logical pixels. Each uses the newest function the system has.

#include <windows.h>

namespace larkspan::host {

// Makes the process per-monitor DPI aware, falling back to the older kinds of awareness.
void make_dpi_aware();

// The DPI of the monitor the window is on.
UINT dpi_of(HWND window);

// The outer size of a window of `style` whose client area is `width` x `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi, DWORD style);

}  // namespace larkspan::host
