/*
 * Sets the process's DPI awareness and converts logical client sizes into outer window sizes in
 * physical pixels. Each newer Win32 call is looked up by name at run time, and an older call is
 * used when it is absent or fails.
 */
#include "host/windows/dpi.h"

#include "host/windows/win32.h"

namespace larkspan::host {

// Stops at the first call that succeeds; SetProcessDPIAware, the last resort, gives system-wide
// awareness only.
void make_dpi_aware() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = find_function<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
  }
  // shcore.dll is loaded from the system folder only.
  const UniqueLibrary shcore(
      ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  using SetAwareness = HRESULT(WINAPI*)(int);
  if (auto set_awareness = find_function<SetAwareness>(shcore.get(), "SetProcessDpiAwareness")) {
    // PROCESS_PER_MONITOR_DPI_AWARE
    if (SUCCEEDED(set_awareness(2))) return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set_aware = find_function<SetAware>(user32, "SetProcessDPIAware")) set_aware();
}

// When the per-window call is missing or returns 0, the screen's horizontal DPI is used, and 96 if
// that is not positive.
UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up once per process, as is adjust below.
  static const auto get_dpi =
      find_function<GetDpi>(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (get_dpi != nullptr) {
    if (const UINT dpi = get_dpi(window); dpi != 0) return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// Scales the client size by dpi/96, then adds the frame for the style; at 144 DPI, 1080 by 700
// becomes 1620 by 1050 before the frame.
SIZE outer_size(int width, int height, UINT dpi, DWORD style) {
  RECT rect{0, 0, ::MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust =
      find_function<Adjust>(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  // Without the DPI-aware variant, the frame is measured at the system DPI.
  if (adjust == nullptr || !adjust(&rect, style, FALSE, 0, dpi)) {
    ::AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace larkspan::host
