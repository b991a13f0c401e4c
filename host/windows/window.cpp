// The main window on Windows: a Win32 window hosting a WebView2 controller. The page runs under
// a fixed plain-HTTP origin whose every request (assets and commands) is answered through
// WebView2's web-resource-requested event by the application origin. The runtime is found and
// loaded at run time, so the program starts without it; when it cannot start, the user may
// open the page in the default browser instead.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agents/platform/windows_text.h"
#include "host/identity.h"
#include "host/window.h"
#include "host/windows/browser_fallback.h"
#include "host/windows/com.h"
#include "host/windows/dpi.h"
#include "host/windows/page_requests.h"
#include "host/windows/runtime_loader.h"
#include "host/windows/webview_policy.h"
#include "host/windows/win32.h"

namespace larkspan::host {
namespace {

constexpr int icon_group = 32512;
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr wchar_t window_class_name[] = L"LarkspanMainWindow";
// The runtime's documented stand-in for its AdditionalBrowserArguments option.
constexpr wchar_t additional_arguments_variable[] = L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
constexpr char additional_arguments_variable_utf8[] = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// A finished command waits in the window's queue; this message says so.
constexpr UINT tasks_waiting_message = WM_APP + 1;

// The icon group at one of the system's icon sizes; no icon is no failure.
UniqueIcon load_icon(HINSTANCE instance, int width_metric, int height_metric) {
  return UniqueIcon(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(icon_group),
                                                    IMAGE_ICON, ::GetSystemMetrics(width_metric),
                                                    ::GetSystemMetrics(height_metric), 0)));
}

class MainWindow {
 public:
  MainWindow(const WindowConfig& config, CommandRunner run, const RuntimeEntry& runtime)
      : config_(config),
        runtime_(runtime),
        requests_(config, std::move(run),
                  [this](std::function<void()> task) { to_window_thread(std::move(task)); }) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() {
    changes_.reset();
    if (window_ != nullptr) ::DestroyWindow(window_);
    *alive_ = false;
  }

  Result<void> create() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    big_icon_ = load_icon(instance, SM_CXICON, SM_CYICON);
    small_icon_ = load_icon(instance, SM_CXSMICON, SM_CYSMICON);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &MainWindow::window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = big_icon_.get();
    window_class.hIconSm = small_icon_.get();
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Until the page paints, the window shows the page's own background, not white. The class
    // owns its brush once registered.
    window_class.hbrBackground =
        ::CreateSolidBrush(RGB(page_background.red, page_background.green, page_background.blue));
    window_class.lpszClassName = window_class_name;
    if (::RegisterClassExW(&window_class) == 0) {
      const DWORD error = ::GetLastError();
      ::DeleteObject(window_class.hbrBackground);
      if (error != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{"cannot register the window class (os error " + std::to_string(error) + ")"};
      }
    }

    const std::wstring title = platform::windows_from_utf8(product_name);
    window_ = ::CreateWindowExW(0, window_class_name, title.c_str(), window_style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, this);
    if (window_ == nullptr) {
      return Error{"cannot create the window (os error " + std::to_string(::GetLastError()) + ")"};
    }
    post_target_ = window_;
    place_centred();
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);

    auto created = make_handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        wv::iid_environment_completed_handler,
        [this, alive = alive_](HRESULT result, wv::ICoreWebView2Environment* environment) {
          if (*alive) on_environment(result, environment);
          return S_OK;
        });
    // As on Linux, the page runs without the JIT compilers: less memory, and no slower to the
    // first screen for a page this small. Only for the browser this window starts (it is unset
    // again once that runs, before the page can ask to start any agent), and not when the user set
    // it.
    jitless_set_ = !config_.os->environment_variable(additional_arguments_variable_utf8);
    if (jitless_set_) {
      ::SetEnvironmentVariableW(additional_arguments_variable, L"--js-flags=--jitless");
    }
    if (const HRESULT result = runtime_.create(created.get()); FAILED(result)) {
      if (jitless_set_) ::SetEnvironmentVariableW(additional_arguments_variable, nullptr);
      return Error{"cannot start the WebView2 runtime (" + hresult_text(result) + ")"};
    }
    return ok();
  }

  // Runs the message loop until the window closes; an error when the web view failed.
  Result<int> run() {
    MSG message;
    for (;;) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // A command stuck in the system must not keep a closed window's process alive.
    if (!requests_.stop_commands(shutdown_grace)) end_process_now(failure_ ? 1 : 0);
    if (failure_) return *failure_;
    return 0;
  }

 private:
  // Centred on its monitor's work area at the default size in logical pixels.
  void place_centred() {
    const SIZE size =
        outer_size(start_size.width, start_size.height, dpi_of(window_), window_style);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    // A screen smaller than the window keeps the title bar on it.
    const LONG x = std::max(work.left, work.left + (work.right - work.left - size.cx) / 2);
    const LONG y = std::max(work.top, work.top + (work.bottom - work.top - size.cy) / 2);
    ::SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The minimum is asked for before WM_NCCREATE, and needs nothing of the object.
    if (message == WM_GETMINMAXINFO) {
      const SIZE minimum =
          outer_size(minimum_size.width, minimum_size.height, dpi_of(window), window_style);
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        fit_webview();
        return 0;
      case WM_MOVE:
        if (controller_) {
          controller_->lpVtbl->NotifyParentWindowPositionChanged(controller_.get());
        }
        return 0;
      case WM_SETFOCUS:
        if (controller_)
          controller_->lpVtbl->MoveFocus(controller_.get(), wv::move_focus_programmatic);
        return 0;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case tasks_waiting_message:
        run_waiting_tasks();
        return 0;
      case WM_DESTROY:
        post_target_ = nullptr;
        close_webview();
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }

  // Called from the command thread.
  void to_window_thread(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    // Without a window the task is dropped with the queue.
    if (HWND target = post_target_.load()) ::PostMessageW(target, tasks_waiting_message, 0, 0);
  }

  void run_waiting_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  // The web view could not start: the window closes and run() reports why.
  void fail(std::string message) {
    if (!failure_) failure_ = Error{std::move(message)};
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  void on_environment(HRESULT result, wv::ICoreWebView2Environment* environment) {
    if (jitless_set_) ::SetEnvironmentVariableW(additional_arguments_variable, nullptr);
    if (window_ == nullptr) return;
    if (FAILED(result) || environment == nullptr) {
      fail("cannot create the WebView2 environment (" + hresult_text(result) + ")");
      return;
    }
    environment_ = ComPtr<wv::ICoreWebView2Environment>::share(environment);
    auto created = make_handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        wv::iid_controller_completed_handler,
        [this, alive = alive_](HRESULT done, wv::ICoreWebView2Controller* controller) {
          if (*alive) on_controller(done, controller);
          return S_OK;
        });
    const HRESULT started = environment_->lpVtbl->CreateCoreWebView2Controller(
        environment_.get(), window_, created.get());
    if (FAILED(started)) fail("cannot create the web view (" + hresult_text(started) + ")");
  }

  void on_controller(HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (window_ == nullptr) {
      // The window went first: the web view has nothing to live in.
      if (controller != nullptr) controller->lpVtbl->Close(controller);
      return;
    }
    if (FAILED(result) || controller == nullptr) {
      fail("cannot create the web view (" + hresult_text(result) + ")");
      return;
    }
    controller_ = ComPtr<wv::ICoreWebView2Controller>::share(controller);
    if (FAILED(controller->lpVtbl->get_CoreWebView2(controller, webview_.out())) || !webview_) {
      fail("the web view has no browser");
      return;
    }
    configure_webview(controller_, webview_);
    requests_.serve(webview_.get(), environment_, alive_);
    guard_webview(webview_.get(), *config_.os, alive_);
    fit_webview();
    controller->lpVtbl->put_IsVisible(controller, TRUE);
    const std::wstring start =
        platform::windows_from_utf8(std::string(webview_origin) + "/index.html");
    webview_->lpVtbl->Navigate(webview_.get(), start.c_str());
    listen_to_changes();
    if (::GetFocus() == window_) {
      controller->lpVtbl->MoveFocus(controller, wv::move_focus_programmatic);
    }
  }

  // The agent watch's messages reach the page as web messages (JSON), from the window's thread.
  void listen_to_changes() {
    if (config_.changes == nullptr) return;
    changes_ = config_.changes->subscribe([this, alive = alive_](const std::string& message) {
      to_window_thread([this, alive, message] {
        if (!*alive || !webview_) return;
        const std::wstring json = platform::windows_from_utf8(message);
        webview_->lpVtbl->PostWebMessageAsJson(webview_.get(), json.c_str());
      });
    });
  }

  void fit_webview() {
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->lpVtbl->put_Bounds(controller_.get(), bounds);
  }

  void close_webview() {
    changes_.reset();
    if (controller_) controller_->lpVtbl->Close(controller_.get());
    webview_.reset();
    controller_.reset();
  }

  const WindowConfig& config_;
  const RuntimeEntry& runtime_;
  // The runtime may keep our callbacks beyond this object (a message box's loop could still
  // deliver one): they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  UniqueIcon big_icon_;
  UniqueIcon small_icon_;
  HWND window_ = nullptr;
  std::atomic<HWND> post_target_{nullptr};  // window_, as the command thread sees it
  std::optional<Error> failure_;
  bool jitless_set_ = false;
  ComPtr<wv::ICoreWebView2Environment> environment_;
  ComPtr<wv::ICoreWebView2Controller> controller_;
  ComPtr<wv::ICoreWebView2> webview_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  AgentChanges::Subscription changes_;
  // Last: its command worker finishes its command before anything it answers into goes away.
  PageRequests requests_;
};

}  // namespace

bool open_display() { return true; }

Result<int> run_window(const WindowConfig& config, CommandRunner run) {
  if (config.os == nullptr) return Error{"no platform"};
  platform::Platform& os = *config.os;
  make_dpi_aware();
  const ComApartment apartment;

  // One persistent profile per user, shared by every instance.
  const std::string profile_folder = os.join(os.local_app_data_dir(), std::string(app_identifier));
  (void)os.create_directories(profile_folder);

  auto runtime = RuntimeEntry::find(os, profile_folder);
  if (!runtime) return without_webview(config, std::move(run), profile_folder, runtime.error());

  Result<int> status = 0;
  {
    MainWindow window(config, run, *runtime);
    auto created = window.create();
    status = created ? window.run() : Result<int>(created.error());
  }
  if (!status) return without_webview(config, std::move(run), profile_folder, status.error());
  return status;
}

}  // namespace larkspan::host
