// The main window on Windows: a Win32 window hosting a WebView2 controller. The page runs under
// a fixed plain-HTTP origin whose every request (assets and commands) is answered through
// WebView2's web-resource-requested event by the application origin. The runtime is found and
// loaded at run time, so the program starts without it; when it cannot start, the user may
// open the page in the default browser instead.

#include <winsock2.h>
// windows.h after winsock2.h, which replaces the older sockets header windows.h would bring.
#include <windows.h>
// After windows.h: these need its types.
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agents/platform/windows_text.h"
#include "agents/process/process.h"
#include "host/command_worker.h"
#include "host/identity.h"
#include "host/serve.h"
#include "host/window.h"
#include "host/windows/webview2_abi.h"
#include "host/windows/webview2_runtime.h"

namespace larkspan::host {
namespace {

namespace wv = larkspan::webview2;

constexpr int default_width = 1080;
constexpr int default_height = 700;
constexpr int minimum_width = 960;
constexpr int minimum_height = 640;
constexpr int icon_group = 32512;
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr wchar_t window_class_name[] = L"LarkspanMainWindow";
// A finished command waits in the window's queue; this message says so.
constexpr UINT tasks_waiting_message = WM_APP + 1;

// The page's origin inside the window. Every request under it is answered by the host, so
// nothing under it ever reaches the network.
constexpr std::string_view webview_origin = "http://larkspan.localhost";

constexpr std::string_view runtime_download_url =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// Answers the missing-runtime question without asking: "browser" or "exit" (for tests).
constexpr std::string_view missing_runtime_answer_variable = "LARKSPAN_WEBVIEW2_MISSING";
// The browser fallback's port, remembered in the profile folder.
constexpr std::string_view browser_port_file = "browser-port";

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view architecture = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view architecture = "x86";
#else
constexpr std::string_view architecture = "x64";
#endif

// ---- Small Win32 helpers -----------------------------------------------------------------

std::wstring widen(std::string_view text) { return platform::windows_from_utf8(text); }
std::string narrow(std::wstring_view text) { return platform::windows_to_utf8(text); }

std::string hresult_text(HRESULT result) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(result));
  return buffer;
}

// An export or an optional system function, looked up at run time.
template <class Function>
Function find_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through the generic function pointer type, which any function pointer converts from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

struct LibraryDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

struct KeyDeleter {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyDeleter>;

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A string the runtime allocated for us.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { ::CoTaskMemFree(text_); }
  LPWSTR* out() { return &text_; }
  std::string utf8() const { return text_ == nullptr ? std::string() : narrow(text_); }

 private:
  LPWSTR text_ = nullptr;
};

// COM is entered for the window's thread (WebView2 needs a single-threaded apartment).
class ComApartment {
 public:
  ComApartment() : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) ::CoUninitialize();
  }

 private:
  bool entered_;
};

// An owned reference to a COM object. Every COM object starts with IUnknown's three slots,
// which is all this needs of it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  static ComPtr adopt(T* object) { return ComPtr(object); }
  // Adds a reference of our own.
  static ComPtr share(T* object) {
    if (object != nullptr) unknown(object)->AddRef();
    return ComPtr(object);
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) unknown(object_)->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (object_ != nullptr) unknown(std::exchange(object_, nullptr))->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For a method that hands out a new reference.
  T** out() {
    reset();
    return &object_;
  }
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    if (object_ != nullptr) {
      unknown(object_)->QueryInterface(iid, reinterpret_cast<void**>(result.out()));
    }
    return result;
  }

 private:
  explicit ComPtr(T* object) : object_(object) {}
  static IUnknown* unknown(T* object) { return reinterpret_cast<IUnknown*>(object); }
  T* object_ = nullptr;
};

template <class Interface>
using VtblOf = std::remove_cvref_t<decltype(*std::declval<Interface&>().lpVtbl)>;

// One of our callbacks as a COM object implementing `Interface` (whose only own method is
// Invoke), calling a C++ function.
template <class Interface, class InvokeType>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, HRESULT(STDMETHODCALLTYPE*)(Interface*, Args...)> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> create(const IID& iid, Function function) {
    auto* handler = new Handler(iid, std::move(function));
    return ComPtr<Interface>::adopt(reinterpret_cast<Interface*>(&handler->face_));
  }

 private:
  // Laid out as the interface: its vtable pointer first.
  struct Face {
    const VtblOf<Interface>* vtable;
    Handler* owner;
  };

  Handler(const IID& iid, Function function)
      : face_{&vtable_, this}, iid_(iid), function_(std::move(function)) {}

  static Handler* owner(Interface* self) { return reinterpret_cast<Face*>(self)->owner; }

  static HRESULT STDMETHODCALLTYPE query_interface(Interface* self, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, owner(self)->iid_)) {
      add_ref(self);
      *object = self;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* self) { return ++owner(self)->references_; }
  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    Handler* handler = owner(self);
    const ULONG left = --handler->references_;
    if (left == 0) delete handler;
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Interface* self, Args... args) {
    return owner(self)->function_(args...);
  }

  static constexpr VtblOf<Interface> vtable_ = {{&query_interface, &add_ref, &release}, &invoke};

  Face face_;
  IID iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

template <class Interface, class Function>
ComPtr<Interface> make_handler(const IID& iid, Function function) {
  using InvokeType = decltype(VtblOf<Interface>::Invoke);
  return Handler<Interface, InvokeType>::create(iid, std::move(function));
}

// ---- DPI ---------------------------------------------------------------------------------

// Per-monitor awareness through the newest function the system has.
void make_dpi_aware() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = find_function<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
  }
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

UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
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

// The outer size of a window whose client area is `width` x `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, ::MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust =
      find_function<Adjust>(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  if (adjust == nullptr || !adjust(&rect, window_style, FALSE, 0, dpi)) {
    ::AdjustWindowRectEx(&rect, window_style, FALSE, 0);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// ---- Finding the runtime -----------------------------------------------------------------

std::string registry_string(HKEY root, const std::wstring& path, const wchar_t* value,
                            REGSAM view) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) {
    return {};
  }
  const UniqueKey key(raw);
  DWORD size = 0;
  if (::RegGetValueW(key.get(), nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(key.get(), nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  text.resize(::wcsnlen(text.c_str(), text.size()));
  return narrow(text);
}

// The EdgeUpdate registrations of every channel, per user and per machine. The per-machine
// ones live in the 32-bit view of the registry.
std::vector<webview2::Registration> read_registrations() {
  std::vector<webview2::Registration> out;
  for (webview2::Channel channel : webview2::all_channels) {
    const std::wstring id = widen(webview2::client_id(channel));
    for (webview2::Scope scope : {webview2::Scope::per_user, webview2::Scope::per_machine}) {
      const bool per_user = scope == webview2::Scope::per_user;
      HKEY root = per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      const REGSAM view = per_user ? 0 : KEY_WOW64_32KEY;
      webview2::Registration entry{
          .channel = channel,
          .scope = scope,
          .version = registry_string(root, L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + id,
                                     L"pv", view),
          .folder = registry_string(root, L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + id,
                                    L"EBWebView", view)};
      if (!entry.version.empty() || !entry.folder.empty()) out.push_back(std::move(entry));
    }
  }
  return out;
}

bool is_file(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring exe_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The entry point that creates an environment: the loader beside the program, or the chosen
// runtime's own DLL. The DLL stays loaded until the process ends (the runtime's threads run
// its code).
class RuntimeEntry {
 public:
  static Result<RuntimeEntry> find(platform::Platform& os, const std::string& profile_folder) {
    const std::wstring here = exe_folder();
    const std::wstring loader_path = here + L"\\" + wv::loader_dll;
    if (is_file(narrow(loader_path))) {
      HMODULE loader =
          ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (auto create =
              find_function<wv::CreateEnvironmentWithOptions>(loader, wv::loader_export)) {
        RuntimeEntry entry;
        entry.loader_ = create;
        entry.user_data_folder_ = widen(profile_folder);
        return entry;
      }
      if (loader != nullptr) ::FreeLibrary(loader);
    }

    auto variable = [&os](std::string_view name) { return os.environment_variable(name); };
    const webview2::Overrides overrides{
        .browser_folder = variable(webview2::browser_folder_variable),
        .user_data_folder = variable(webview2::user_data_folder_variable),
        .release_channels = variable(webview2::release_channels_variable),
        .channel_search_kind = variable(webview2::channel_search_kind_variable),
        .channel_preference = variable(webview2::channel_preference_variable)};
    const webview2::Machine machine{.exe_folder = narrow(here),
                                    .default_user_data_folder = profile_folder,
                                    .architecture = std::string(architecture),
                                    .file_exists = &is_file};
    auto runtime = webview2::choose_runtime(overrides, read_registrations(), machine);
    if (!runtime) return runtime.error();

    const std::wstring dll = widen(runtime->client_dll);
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      return Error{"cannot load " + runtime->client_dll + " (os error " +
                   std::to_string(::GetLastError()) + ")"};
    }
    auto create = find_function<wv::CreateEnvironmentInternal>(module, wv::runtime_export);
    if (create == nullptr) {
      ::FreeLibrary(module);
      return Error{runtime->client_dll + " has no " + wv::runtime_export};
    }
    RuntimeEntry entry;
    entry.internal_ = create;
    entry.runtime_type_ =
        runtime->named_folder ? wv::runtime_type_named_folder : wv::runtime_type_installed;
    entry.user_data_folder_ = widen(runtime->user_data_folder);
    return entry;
  }

  // Starts creating an environment; `handler` is called later on this thread.
  HRESULT create(wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    if (loader_ != nullptr) return loader_(nullptr, user_data_folder_.c_str(), nullptr, handler);
    return internal_(true, runtime_type_, user_data_folder_.c_str(), nullptr, handler);
  }

 private:
  RuntimeEntry() = default;

  wv::CreateEnvironmentWithOptions loader_ = nullptr;
  wv::CreateEnvironmentInternal internal_ = nullptr;
  int runtime_type_ = wv::runtime_type_installed;
  std::wstring user_data_folder_;
};

// ---- Requests ----------------------------------------------------------------------------

bool is_app_url(std::string_view uri) {
  if (!uri.starts_with(webview_origin)) return false;
  const std::string_view rest = uri.substr(webview_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  char buffer[16384];
  for (;;) {
    ULONG count = 0;
    const HRESULT result = stream->Read(buffer, sizeof buffer, &count);
    if (FAILED(result) || count == 0) break;
    out.append(buffer, count);
  }
  return out;
}

HttpHeaders read_headers(wv::ICoreWebView2WebResourceRequest* request) {
  HttpHeaders out;
  ComPtr<wv::ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->lpVtbl->get_Headers(request, headers.out())) || !headers) return out;
  ComPtr<wv::ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (FAILED(headers->lpVtbl->GetIterator(headers.get(), iterator.out())) || !iterator) return out;
  BOOL has_current = FALSE;
  iterator->lpVtbl->get_HasCurrentHeader(iterator.get(), &has_current);
  while (has_current) {
    TaskString name;
    TaskString value;
    if (SUCCEEDED(iterator->lpVtbl->GetCurrentHeader(iterator.get(), name.out(), value.out()))) {
      out.push_back({name.utf8(), value.utf8()});
    }
    if (FAILED(iterator->lpVtbl->MoveNext(iterator.get(), &has_current))) break;
  }
  return out;
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    default:
      return L"Error";
  }
}

HttpResponse forbidden() {
  return HttpResponse{
      .status = 403, .headers = {{"Content-Type", "text/plain"}}, .body = "forbidden"};
}

// ---- The window --------------------------------------------------------------------------

class MainWindow {
 public:
  MainWindow(const WindowConfig& config, CommandRunner run, const RuntimeEntry& runtime)
      : config_(config),
        runtime_(runtime),
        origin_(config.assets, config.ipc_client, config.page, std::string(webview_origin)),
        worker_(std::move(run),
                [this](std::function<void()> task) { to_window_thread(std::move(task)); }) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
    *alive_ = false;
  }

  Result<void> create() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The icon group at the system's large and small icon sizes; no icon is no failure.
    big_icon_.reset(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(icon_group),
                                                    IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                    ::GetSystemMetrics(SM_CYICON), 0)));
    small_icon_.reset(static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(icon_group),
                                                      IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                      ::GetSystemMetrics(SM_CYSMICON), 0)));

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &MainWindow::window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = big_icon_.get();
    window_class.hIconSm = small_icon_.get();
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = window_class_name;
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return Error{"cannot register the window class (os error " +
                   std::to_string(::GetLastError()) + ")"};
    }

    const std::wstring title = widen(product_name);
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
    if (const HRESULT result = runtime_.create(created.get()); FAILED(result)) {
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
    if (!worker_.stop(shutdown_grace)) end_process_now(failure_ ? 1 : 0);
    if (failure_) return *failure_;
    return 0;
  }

 private:
  // Centred on its monitor's work area at the default size in logical pixels.
  void place_centred() {
    const SIZE size = outer_size(default_width, default_height, dpi_of(window_));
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
      const SIZE minimum = outer_size(minimum_width, minimum_height, dpi_of(window));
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
    configure();
    listen();
    fit_webview();
    controller->lpVtbl->put_IsVisible(controller, TRUE);
    const std::wstring start = widen(std::string(webview_origin) + "/index.html");
    webview_->lpVtbl->Navigate(webview_.get(), start.c_str());
    if (::GetFocus() == window_) {
      controller->lpVtbl->MoveFocus(controller, wv::move_focus_programmatic);
    }
  }

  void configure() {
    ComPtr<wv::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->lpVtbl->get_Settings(webview_.get(), settings.out())) && settings) {
      // Without developer tools the context menu has no "Inspect" either.
      settings->lpVtbl->put_AreDevToolsEnabled(settings.get(), FALSE);
      settings->lpVtbl->put_IsZoomControlEnabled(settings.get(), FALSE);
      // Reload, find, print, zoom and history keys; editing keys stay.
      if (auto keys = settings.query<wv::ICoreWebView2Settings3>(wv::iid_settings3)) {
        keys->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(keys.get(), FALSE);
      }
    }
    // A dropped file is not opened (runtimes without this still cannot navigate to it).
    if (auto drop = controller_.query<wv::ICoreWebView2Controller4>(wv::iid_controller4)) {
      drop->lpVtbl->put_AllowExternalDrop(drop.get(), FALSE);
    }
  }

  void listen() {
    wv::EventRegistrationToken token{};
    auto requested = make_handler<wv::ICoreWebView2WebResourceRequestedEventHandler>(
        wv::iid_web_resource_requested_handler,
        [this, alive = alive_](wv::ICoreWebView2*,
                               wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
          if (*alive) on_request(args);
          return S_OK;
        });
    webview_->lpVtbl->add_WebResourceRequested(webview_.get(), requested.get(), &token);
    const std::wstring filter = widen(std::string(webview_origin) + "/*");
    webview_->lpVtbl->AddWebResourceRequestedFilter(webview_.get(), filter.c_str(),
                                                    wv::web_resource_context_all);

    auto navigating = make_handler<wv::ICoreWebView2NavigationStartingEventHandler>(
        wv::iid_navigation_starting_handler,
        [this, alive = alive_](wv::ICoreWebView2*,
                               wv::ICoreWebView2NavigationStartingEventArgs* args) {
          if (*alive) on_navigation(args);
          return S_OK;
        });
    webview_->lpVtbl->add_NavigationStarting(webview_.get(), navigating.get(), &token);

    auto new_window = make_handler<wv::ICoreWebView2NewWindowRequestedEventHandler>(
        wv::iid_new_window_requested_handler,
        [this, alive = alive_](wv::ICoreWebView2*,
                               wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
          if (*alive) on_new_window(args);
          return S_OK;
        });
    webview_->lpVtbl->add_NewWindowRequested(webview_.get(), new_window.get(), &token);
  }

  void fit_webview() {
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->lpVtbl->put_Bounds(controller_.get(), bounds);
  }

  void close_webview() {
    if (controller_) controller_->lpVtbl->Close(controller_.get());
    webview_.reset();
    controller_.reset();
  }

  // Only the application origin: the page stays in the window, links to the web go to the
  // default browser when the user followed them, everything else (a dropped file) is refused.
  void on_navigation(wv::ICoreWebView2NavigationStartingEventArgs* args) {
    TaskString raw;
    args->lpVtbl->get_Uri(args, raw.out());
    const std::string uri = raw.utf8();
    if (is_app_url(uri)) return;
    args->lpVtbl->put_Cancel(args, TRUE);
    BOOL by_user = FALSE;
    args->lpVtbl->get_IsUserInitiated(args, &by_user);
    if (by_user && config_.os != nullptr) agents::open_web_url(*config_.os, uri);
  }

  // No second window: a web page asked for goes to the default browser.
  void on_new_window(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
    TaskString raw;
    args->lpVtbl->get_Uri(args, raw.out());
    args->lpVtbl->put_Handled(args, TRUE);
    const std::string uri = raw.utf8();
    if (!is_app_url(uri) && config_.os != nullptr) agents::open_web_url(*config_.os, uri);
  }

  void on_request(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<wv::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->lpVtbl->get_Request(args, request.out())) || !request) return;
    TaskString raw_uri;
    TaskString raw_method;
    request->lpVtbl->get_Uri(request.get(), raw_uri.out());
    request->lpVtbl->get_Method(request.get(), raw_method.out());
    const std::string uri = raw_uri.utf8();
    if (!is_app_url(uri)) return;  // not ours: the runtime carries on

    HttpRequest http;
    http.method = raw_method.utf8();
    if (http.method.empty()) http.method = "GET";
    http.target = uri.substr(webview_origin.size());
    if (http.target.empty() || http.target.front() != '/') http.target.insert(0, "/");
    http.headers = read_headers(request.get());
    if (http.method == "POST") {
      ComPtr<IStream> content;
      if (SUCCEEDED(request->lpVtbl->get_Content(request.get(), content.out()))) {
        http.body = read_stream(content.get());
      }
      // Another page's frame inside this view cannot read the page, so it has no key.
      if (target_path(http.target).starts_with(ipc_path_prefix)) {
        const std::string* key = find_header(http.headers, key_header);
        if (key == nullptr || !keys_equal(*key, config_.page.key)) {
          respond(args, forbidden());
          return;
        }
      }
    }

    auto routed = origin_.route(http);
    if (auto* response = std::get_if<HttpResponse>(&routed)) {
      respond(args, *response);
      return;
    }
    ComPtr<wv::ICoreWebView2Deferral> deferral;
    if (FAILED(args->lpVtbl->GetDeferral(args, deferral.out())) || !deferral) return;
    auto pending = ComPtr<wv::ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    worker_.post(std::move(std::get<IpcCall>(routed)),
                 [this, pending, deferral](const CommandOutcome& outcome) {
                   respond(pending.get(), origin_.ipc_response(outcome));
                   deferral->lpVtbl->Complete(deferral.get());
                 });
  }

  void respond(wv::ICoreWebView2WebResourceRequestedEventArgs* args, const HttpResponse& response) {
    if (!environment_) return;
    const ComPtr<IStream> body = ComPtr<IStream>::adopt(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                            static_cast<UINT>(response.body.size())));
    std::string headers;
    for (const auto& header : response.headers) {
      if (!headers.empty()) headers += "\r\n";
      headers += header.name + ": " + header.value;
    }
    ComPtr<wv::ICoreWebView2WebResourceResponse> answer;
    const HRESULT made = environment_->lpVtbl->CreateWebResourceResponse(
        environment_.get(), body.get(), response.status, reason_phrase(response.status),
        widen(headers).c_str(), answer.out());
    if (SUCCEEDED(made) && answer) args->lpVtbl->put_Response(args, answer.get());
  }

  const WindowConfig& config_;
  const RuntimeEntry& runtime_;
  // The runtime may keep our callbacks beyond this object (a message box's loop could still
  // deliver one): they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  AppOrigin origin_;
  UniqueIcon big_icon_;
  UniqueIcon small_icon_;
  HWND window_ = nullptr;
  std::atomic<HWND> post_target_{nullptr};  // window_, as the command thread sees it
  std::optional<Error> failure_;
  ComPtr<wv::ICoreWebView2Environment> environment_;
  ComPtr<wv::ICoreWebView2Controller> controller_;
  ComPtr<wv::ICoreWebView2> webview_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  // Last: the worker finishes its command before anything it answers into goes away.
  CommandWorker worker_;
};

// ---- Without the runtime: the page in the default browser --------------------------------

// True when nothing listens on the loopback port, checked with exclusive use (which the
// server's own binding would not insist on).
bool port_is_free(int port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  bool available = false;
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe != INVALID_SOCKET) {
    BOOL exclusive = TRUE;
    ::setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    available = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(probe);
  }
  ::WSACleanup();
  return available;
}

std::optional<int> parse_port(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1024 || port > 65535) return std::nullopt;
  return port;
}

// The user's answer to the missing-runtime question.
bool wants_browser(platform::Platform& os, const std::string& reason) {
  if (auto answer = os.environment_variable(missing_runtime_answer_variable)) {
    return *answer == "browser";
  }
  const std::wstring text =
      widen(std::string(product_name) +
            " needs the Microsoft Edge WebView2 Runtime to show its window, and the runtime could "
            "not be started:\n" +
            reason + "\n\nWindows 10 and 11 usually include it. You can download it from:\n" +
            std::string(runtime_download_url) + "\n\nOpen " + std::string(product_name) +
            " in your default browser instead?");
  const std::wstring title = widen(product_name);
  return ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
}

// The page on a loopback port remembered per user, so that its origin, and with it the
// signed-in session, stays the same from one start to the next.
Result<int> serve_in_browser(const WindowConfig& config, CommandRunner run,
                             const std::string& profile_folder) {
  platform::Platform& os = *config.os;
  const std::string port_path = os.join(profile_folder, browser_port_file);
  std::optional<int> remembered;
  if (auto text = os.read_file(port_path)) remembered = parse_port(*text);

  auto make_origin = [&config](std::string origin) {
    return AppOrigin(config.assets, config.ipc_client, config.page, std::move(origin));
  };
  Result<std::unique_ptr<ServeServer>> server = Error{"no port"};
  if (remembered && port_is_free(*remembered)) {
    server = ServeServer::bind(*remembered, config.page.key, make_origin, run);
  }
  if (!server) server = ServeServer::bind(0, config.page.key, make_origin, run);
  if (!server) return server.error();
  // A remembered port that is busy now (another instance) stays remembered.
  if (!remembered) {
    if (os.exists(port_path)) (void)os.remove_file(port_path);
    (void)os.write_new_file(port_path, std::to_string((*server)->port()) + "\n",
                            platform::FileAccess::standard);
  }
  const std::string url = (*server)->page_url();
  // The address stays at hand for whoever started us from a terminal.
  std::cout << url << std::endl;
  os.open_url(url);
  (*server)->run();
  return 0;
}

Result<int> without_webview(const WindowConfig& config, CommandRunner run,
                            const std::string& profile_folder, const Error& reason) {
  std::cerr << "error while running Larkspan: " << reason.message << std::endl;
  // A closed window leaves its quit message, which would end the message box at once.
  MSG quit;
  while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (!wants_browser(*config.os, reason.message)) return 1;
  return serve_in_browser(config, std::move(run), profile_folder);
}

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
