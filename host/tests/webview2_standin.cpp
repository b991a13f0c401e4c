// A stand-in WebView2 runtime for the Wine tests of the Windows window. It exports the runtime
// DLL's environment entry (and the loader's, to stand in for WebView2Loader.dll), implements
// just the calls the window makes, and writes what it sees to LARKSPAN_STANDIN_DIR\standin.log:
// the window's title, size, minimum and position, the profile folder, the settings, the
// navigation, and the answers to a scripted page session (index.html, shim.js, commands, an
// attack, links, a dropped file, new windows, a download, permission requests, and an agent's
// settings written by another program, which the window's watch must tell the page of in a web
// message). Each answer's body goes to response-N.body beside the log.
// At the end it closes the window, as a user would.
//
// `RecordOpen` is a rundll32 entry the tests register as the https handler, so that the
// program's browser opener can be observed without a browser.

#include <windows.h>
// After windows.h: these need its types.
#include <objidl.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "agents/platform/windows_text.h"
#include "host/windows/webview2_abi.h"

namespace {

namespace wv = larkspan::webview2;

// 32768 wide characters is the largest value an environment variable can hold.
// GetEnvironmentVariableW returns 0 when the variable is unset and the needed size, always at
// least the buffer length, when it does not fit, so both cases give an empty string.
std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  return length == 0 || length >= 32768 ? std::wstring() : std::wstring(buffer, length);
}

std::string utf8(const std::wstring& text) { return larkspan::platform::windows_to_utf8(text); }
std::wstring wide(const std::string& text) { return larkspan::platform::windows_from_utf8(text); }

// With LARKSPAN_STANDIN_DIR unset the path becomes "\" plus the name, at the root of the current
// drive.
std::wstring output_path(const std::wstring& name) {
  return env(L"LARKSPAN_STANDIN_DIR") + L"\\" + name;
}

// Callers pass "ab" to append log lines and "wb" to replace a body file; a file that cannot be
// opened is passed over without a word, so output to a missing folder is lost.
void write_file(const std::wstring& path, const std::string& bytes, const wchar_t* mode) {
  FILE* file = ::_wfopen(path.c_str(), mode);
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// One line per event, written at once: the process may end at any moment.
void log(const std::string& line) { write_file(output_path(L"standin.log"), line + "\n", L"ab"); }

// The text is copied with its terminator, hence size + 1, into memory from CoTaskMemAlloc, the
// allocator COM uses for strings returned through out parameters.
LPWSTR task_string(const std::string& text) {
  const std::wstring value = wide(text);
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  std::memcpy(out, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  return out;
}

// Objects live as long as the process; reference counts are not needed for that.
template <class Self>
HRESULT STDMETHODCALLTYPE query_self(Self* self, REFIID, void** object) {
  *object = self;
  // Any IID gets the same pointer. That works because each object's lpVtbl points at its most
  // derived table, which begins with the base tables at offset 0, so one pointer serves as every
  // version of the interface.
  return S_OK;
}
template <class Self>
ULONG STDMETHODCALLTYPE no_count(Self*) {
  // Both AddRef and Release use this, so no object is ever freed through a count.
  return 1;
}
// Fills slots 0, 1 and 2 in IUnknown's order; the template on the interface type gives each table
// function pointers of exactly its own types.
template <class Self>
constexpr wv::UnknownSlots<Self> unknown_slots = {&query_self<Self>, &no_count<Self>,
                                                  &no_count<Self>};

// A property of one of our objects, read or written through its interface: `Member` names
// the field (a text goes out as a string the caller frees).
template <class Pointer>
struct MemberOf;
// Takes the class out of a pointer-to-member type: decltype(&Request::uri) is std::string
// Request::*, so Object is Request.
template <class Class, class Type>
struct MemberOf<Type Class::*> {
  using Object = Class;
};
template <auto Member, class Face, class Value>
HRESULT STDMETHODCALLTYPE get(Face* self, Value* value) {
  // The cast from interface to struct is valid because every struct here starts with lpVtbl, so
  // the two addresses are the same. Face and Value are deduced from the slot the function is
  // assigned to; strings go out through task_string, anything else such as a BOOL is copied.
  const auto& field = reinterpret_cast<typename MemberOf<decltype(Member)>::Object*>(self)->*Member;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::string>) {
    *value = task_string(field);
  } else {
    *value = field;
  }
  return S_OK;
}
template <auto Member, class Face, class Value>
HRESULT STDMETHODCALLTYPE put(Face* self, Value value) {
  // Writes the caller's value straight into the field, for flags the session later logs.
  reinterpret_cast<typename MemberOf<decltype(Member)>::Object*>(self)->*Member = value;
  return S_OK;
}

// Runs `step` once from the message loop of the window's thread, as the runtime's callbacks do.
std::deque<std::function<void()>> pending_steps;
// Each call queues one step and starts one thread timer with no delay; the callback kills its own
// timer, so it fires once, and runs the oldest queued step. Thread timers are delivered by the
// calling thread's message loop, so steps run in that loop, first in first out, after the current
// call returns. A step that calls later goes to the back of the queue.
void later(std::function<void()> step) {
  pending_steps.push_back(std::move(step));
  ::SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    if (pending_steps.empty()) return;
    auto next = std::move(pending_steps.front());
    pending_steps.pop_front();
    next();
  });
}

// Set by start and compared in report, to log whether an answer arrived on the thread that began
// the environment.
DWORD window_thread = 0;
// The window handed to CreateCoreWebView2Controller, closed with WM_CLOSE when the session ends.
HWND parent = nullptr;

// ---- Settings and controller -------------------------------------------------------------

struct Settings {
  // The settings the window fetches through get_Settings; since query_self answers any IID, asking
  // this object for Settings3 returns the same pointer, whose table is already the Settings3 one.
  const wv::ICoreWebView2Settings3Vtbl* lpVtbl;
};
// The name is a template argument, so it has to be a named constexpr char array with linkage, as
// below; a string literal cannot be one.
template <const char* Name>
HRESULT STDMETHODCALLTYPE log_setting(wv::ICoreWebView2Settings*, BOOL value) {
  log(std::string("setting ") + Name + "=" + (value ? "1" : "0"));
  return S_OK;
}
constexpr char dev_tools[] = "AreDevToolsEnabled";
constexpr char zoom_control[] = "IsZoomControlEnabled";
// Built in a constexpr lambda from a value-initialised table, so slots not set here stay null.
constexpr wv::ICoreWebView2Settings3Vtbl settings_vtable = [] {
  wv::ICoreWebView2Settings3Vtbl table{};
  table.settings.unknown = unknown_slots<wv::ICoreWebView2Settings>;
  table.settings.put_AreDevToolsEnabled = &log_setting<dev_tools>;
  table.settings.put_IsZoomControlEnabled = &log_setting<zoom_control>;
  table.put_AreBrowserAcceleratorKeysEnabled = [](wv::ICoreWebView2Settings3*, BOOL value) {
    log(std::string("setting AreBrowserAcceleratorKeysEnabled=") + (value ? "1" : "0"));
    return S_OK;
  };
  return table;
}();
Settings settings{&settings_vtable};

// ---- Requests ----------------------------------------------------------------------------

struct Response {
  // Filled by the environment's CreateWebResourceResponse; report reads these fields directly,
  // which is why the table holds nothing beyond IUnknown.
  const wv::ICoreWebView2WebResourceResponseVtbl* lpVtbl;
  int status;
  std::string reason;
  std::string headers;
  std::string body;
};
constexpr wv::ICoreWebView2WebResourceResponseVtbl response_vtable = {
    unknown_slots<wv::ICoreWebView2WebResourceResponse>};

struct Iterator {
  const wv::ICoreWebView2HttpHeadersCollectionIteratorVtbl* lpVtbl;
  std::vector<std::pair<std::string, std::string>> headers;
  // Index of the current header; it starts at 0 and only MoveNext moves it.
  std::size_t at = 0;
};
constexpr wv::ICoreWebView2HttpHeadersCollectionIteratorVtbl iterator_vtable = {
    unknown_slots<wv::ICoreWebView2HttpHeadersCollectionIterator>,
    [](wv::ICoreWebView2HttpHeadersCollectionIterator* self, LPWSTR* name, LPWSTR* value) {
      auto* it = reinterpret_cast<Iterator*>(self);
      // Past the end there is no current header, so the call fails with E_FAIL and leaves the out
      // parameters untouched.
      if (it->at >= it->headers.size()) return E_FAIL;
      *name = task_string(it->headers[it->at].first);
      *value = task_string(it->headers[it->at].second);
      return S_OK;
    },
    [](wv::ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_current) {
      auto* it = reinterpret_cast<Iterator*>(self);
      *has_current = it->at < it->headers.size();
      return S_OK;
    },
    [](wv::ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_next) {
      // Advances first, then reports whether the new position is in range: with two headers, the
      // first MoveNext goes to index 1 and says TRUE, and the second goes to 2 and says FALSE.
      auto* it = reinterpret_cast<Iterator*>(self);
      ++it->at;
      *has_next = it->at < it->headers.size();
      return S_OK;
    }};

struct Headers {
  const wv::ICoreWebView2HttpRequestHeadersVtbl* lpVtbl;
  std::vector<std::pair<std::string, std::string>> headers;
};
constexpr wv::ICoreWebView2HttpRequestHeadersVtbl headers_vtable = [] {
  wv::ICoreWebView2HttpRequestHeadersVtbl table{};
  table.unknown = unknown_slots<wv::ICoreWebView2HttpRequestHeaders>;
  table.GetIterator = [](wv::ICoreWebView2HttpRequestHeaders* self,
                         wv::ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    // A new Iterator with its own copy of the headers, starting at 0, so each walk starts afresh
    // and is not moved by another.
    auto* it = new Iterator{&iterator_vtable, reinterpret_cast<Headers*>(self)->headers, 0};
    *iterator = reinterpret_cast<wv::ICoreWebView2HttpHeadersCollectionIterator*>(it);
    return S_OK;
  };
  return table;
}();

struct Request {
  const wv::ICoreWebView2WebResourceRequestVtbl* lpVtbl;
  std::string uri;
  std::string method;
  // Held by value so get_Headers can hand out its address, which lives as long as the request.
  Headers headers;
  std::string body;
};
constexpr wv::ICoreWebView2WebResourceRequestVtbl request_vtable = [] {
  wv::ICoreWebView2WebResourceRequestVtbl table{};
  table.unknown = unknown_slots<wv::ICoreWebView2WebResourceRequest>;
  table.get_Uri = &get<&Request::uri>;
  table.get_Method = &get<&Request::method>;
  table.get_Content = [](wv::ICoreWebView2WebResourceRequest* self, IStream** content) {
    const std::string& body = reinterpret_cast<Request*>(self)->body;
    *content = nullptr;
    // An empty body, as in the GET requests, gives a null stream and S_OK.
    if (body.empty()) return S_OK;
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, body.size());
    std::memcpy(::GlobalLock(memory), body.data(), body.size());
    ::GlobalUnlock(memory);
    // The body is copied into movable global memory; passing TRUE makes the stream free that
    // memory when it is released.
    return ::CreateStreamOnHGlobal(memory, TRUE, content);
  };
  table.get_Headers = [](wv::ICoreWebView2WebResourceRequest* self,
                         wv::ICoreWebView2HttpRequestHeaders** headers) {
    *headers = reinterpret_cast<wv::ICoreWebView2HttpRequestHeaders*>(
        &reinterpret_cast<Request*>(self)->headers);
    return S_OK;
  };
  return table;
}();

struct Deferral {
  const wv::ICoreWebView2DeferralVtbl* lpVtbl;
  // Points back to its arguments so Complete can report them.
  struct RequestArgs* args;
};

struct RequestArgs {
  const wv::ICoreWebView2WebResourceRequestedEventArgsVtbl* lpVtbl;
  // Numbers requests from 1 in the order they are sent; the body of request 1, index.html, is the
  // file the session reads the key from.
  int number;
  Request request;
  Response* response = nullptr;
  // Set by GetDeferral; request then leaves the reporting to Complete.
  bool deferred = false;
  Deferral deferral{};
  std::function<void()> then{};
};

// Logs an answer and keeps its body for the test.
void report(RequestArgs* args) {
  Response* response = args->response;
  if (response == nullptr) {
    log("response " + std::to_string(args->number) + " none");
  } else {
    // CR becomes a space and LF becomes '|' so all headers fit on one log line: "A: 1\r\nB: 2" is
    // logged as "A: 1 |B: 2".
    std::string headers = response->headers;
    for (char& c : headers) {
      if (c == '\r') c = ' ';
      if (c == '\n') c = '|';
    }
    log("response " + std::to_string(args->number) + " " + args->request.method + " " +
        args->request.uri + " status=" + std::to_string(response->status) +
        " reason=" + response->reason + " headers=" + headers +
        " window_thread=" + (::GetCurrentThreadId() == window_thread ? "1" : "0"));
    write_file(output_path(L"response-" + std::to_wstring(args->number) + L".body"), response->body,
               L"wb");
  }
  // The continuation is queued rather than run here, so the next request starts from the message
  // loop after the current handler or Complete has returned.
  if (args->then) later(args->then);
}

// Complete is where a deferred answer gets logged and its body written, on whichever thread calls
// it, which the window_thread flag records.
constexpr wv::ICoreWebView2DeferralVtbl deferral_vtable = {
    unknown_slots<wv::ICoreWebView2Deferral>, [](wv::ICoreWebView2Deferral* self) {
      report(reinterpret_cast<Deferral*>(self)->args);
      return S_OK;
    }};

constexpr wv::ICoreWebView2WebResourceRequestedEventArgsVtbl request_args_vtable = [] {
  wv::ICoreWebView2WebResourceRequestedEventArgsVtbl table{};
  table.unknown = unknown_slots<wv::ICoreWebView2WebResourceRequestedEventArgs>;
  table.get_Request = [](wv::ICoreWebView2WebResourceRequestedEventArgs* self,
                         wv::ICoreWebView2WebResourceRequest** request) {
    *request = reinterpret_cast<wv::ICoreWebView2WebResourceRequest*>(
        &reinterpret_cast<RequestArgs*>(self)->request);
    return S_OK;
  };
  table.put_Response = [](wv::ICoreWebView2WebResourceRequestedEventArgs* self,
                          wv::ICoreWebView2WebResourceResponse* response) {
    // Only the pointer is kept; report reads the answer when the request is reported.
    reinterpret_cast<RequestArgs*>(self)->response = reinterpret_cast<Response*>(response);
    return S_OK;
  };
  table.GetDeferral = [](wv::ICoreWebView2WebResourceRequestedEventArgs* self,
                         wv::ICoreWebView2Deferral** deferral) {
    auto* args = reinterpret_cast<RequestArgs*>(self);
    // Marks the request so request() does not report it at once; the returned deferral is the one
    // embedded in these arguments.
    args->deferred = true;
    *deferral = reinterpret_cast<wv::ICoreWebView2Deferral*>(&args->deferral);
    return S_OK;
  };
  return table;
}();

// ---- Navigation events -------------------------------------------------------------------

struct NavigationArgs {
  const wv::ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
  std::string uri;
  BOOL by_user;
  // Stays FALSE unless the window's handler cancels, so a navigation without a handler logs
  // cancel=0.
  BOOL cancel = FALSE;
};
constexpr wv::ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_vtable = [] {
  wv::ICoreWebView2NavigationStartingEventArgsVtbl table{};
  table.unknown = unknown_slots<wv::ICoreWebView2NavigationStartingEventArgs>;
  table.get_Uri = &get<&NavigationArgs::uri>;
  table.get_IsUserInitiated = &get<&NavigationArgs::by_user>;
  table.put_Cancel = &put<&NavigationArgs::cancel>;
  return table;
}();

struct NewWindowArgs {
  const wv::ICoreWebView2NewWindowRequestedEventArgsVtbl* lpVtbl;
  std::string uri;
  BOOL by_user;
  BOOL handled = FALSE;
};
constexpr wv::ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_vtable = [] {
  wv::ICoreWebView2NewWindowRequestedEventArgsVtbl table{};
  table.unknown = unknown_slots<wv::ICoreWebView2NewWindowRequestedEventArgs>;
  table.get_Uri = &get<&NewWindowArgs::uri>;
  table.put_Handled = &put<&NewWindowArgs::handled>;
  table.get_IsUserInitiated = &get<&NewWindowArgs::by_user>;
  return table;
}();

// ---- Downloads and permission requests ---------------------------------------------------

struct DownloadArgs {
  const wv::ICoreWebView2DownloadStartingEventArgsVtbl* lpVtbl;
  BOOL cancel = FALSE;
};
// Filled by position: the two nulls take slots 3 and 4, so put_Cancel lands in slot 5.
constexpr wv::ICoreWebView2DownloadStartingEventArgsVtbl download_args_vtable = {
    unknown_slots<wv::ICoreWebView2DownloadStartingEventArgs>, nullptr, nullptr,
    &put<&DownloadArgs::cancel>};

// COREWEBVIEW2_PERMISSION_STATE_DEFAULT: the runtime would ask the user.
constexpr int permission_state_default = 0;
// Filled by position, with put_State in slot 7 after four null entries in slots 3 to 6.
struct PermissionArgs {
  const wv::ICoreWebView2PermissionRequestedEventArgsVtbl* lpVtbl;
  int state = permission_state_default;
};
constexpr wv::ICoreWebView2PermissionRequestedEventArgsVtbl permission_args_vtable = {
    unknown_slots<wv::ICoreWebView2PermissionRequestedEventArgs>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &put<&PermissionArgs::state>};

// ---- The web view ------------------------------------------------------------------------

// Every version of the web view's interface is this one object.
struct WebView {
  const wv::ICoreWebView2_4Vtbl* lpVtbl;
  // One handler per event, stored by keep_handler; null until the window registers one, in which
  // case raise does nothing.
  wv::ICoreWebView2WebResourceRequestedEventHandler* on_request = nullptr;
  wv::ICoreWebView2NavigationStartingEventHandler* on_navigation = nullptr;
  wv::ICoreWebView2NewWindowRequestedEventHandler* on_new_window = nullptr;
  wv::ICoreWebView2DownloadStartingEventHandler* on_download = nullptr;
  wv::ICoreWebView2PermissionRequestedEventHandler* on_permission = nullptr;
  // Counts requests to give each its number; `handlers` hands out registration tokens and `key`
  // holds the key read from index.html.
  int requests = 0;
  int handlers = 0;
  std::string key{};
};
// Set when the controller is created; the session and raise go through it, so they may only run
// after that step.
WebView* the_webview = nullptr;

// The interface of an event's arguments, from its handler's Invoke.
template <class Invoke>
struct EventArgsOf;
// Matches Invoke's signature, taking the handler, the web view and the arguments, and yields the
// arguments' interface so raise can cast to exactly what the handler expects.
template <class Handler, class Face>
struct EventArgsOf<HRESULT(STDMETHODCALLTYPE*)(Handler*, wv::ICoreWebView2*, Face*)> {
  using Type = Face;
};

// Raises an event of the web view with `args`, as the runtime would; without a handler the
// arguments keep what the runtime would do by default.
template <class Handler, class Args>
void raise(Handler* handler, Args* args) {
  // Without a handler the arguments keep their defaults, and the log line shows what the runtime
  // would do on its own.
  if (handler == nullptr) return;
  using Face = typename EventArgsOf<decltype(handler->lpVtbl->Invoke)>::Type;
  handler->lpVtbl->Invoke(handler, reinterpret_cast<wv::ICoreWebView2*>(the_webview),
                          reinterpret_cast<Face*>(args));
}

std::string flag(BOOL value) { return value ? "1" : "0"; }

void navigation(const std::string& uri, bool by_user) {
  NavigationArgs args{&navigation_args_vtable, uri, by_user ? TRUE : FALSE};
  raise(the_webview->on_navigation, &args);
  // Logged after the handler has run, so the line shows whether it cancelled.
  log("navigation " + uri + " user=" + flag(args.by_user) + " cancel=" + flag(args.cancel));
}

void new_window(const std::string& uri, bool by_user) {
  NewWindowArgs args{&new_window_args_vtable, uri, by_user ? TRUE : FALSE};
  raise(the_webview->on_new_window, &args);
  log("new_window " + uri + " user=" + flag(args.by_user) + " handled=" + flag(args.handled));
}

// The page (or a frame in it) starts a download of `uri`.
void download(const std::string& uri) {
  DownloadArgs args{&download_args_vtable};
  raise(the_webview->on_download, &args);
  log("download " + uri + " cancel=" + flag(args.cancel));
}

// The page (or a frame in it) asks for a device, the location or notifications.
void permission(const std::string& what) {
  PermissionArgs args{&permission_args_vtable};
  raise(the_webview->on_permission, &args);
  log("permission " + what + " state=" + std::to_string(args.state));
}

// Sends one request as the page would; `then` runs once it is answered.
void request(const std::string& method, const std::string& path,
             std::vector<std::pair<std::string, std::string>> headers, std::string body,
             std::function<void()> then) {
  auto* view = the_webview;
  // On the heap because a deferred answer completes after this function has returned; the
  // pre-increment gives the first request number 1. Every path is put under the same origin.
  auto* args =
      new RequestArgs{&request_args_vtable, ++view->requests,
                      Request{&request_vtable, "http://larkspan.localhost" + path, method,
                              Headers{&headers_vtable, std::move(headers)}, std::move(body)}};
  // Set after allocation because the deferral needs the arguments' own address.
  args->deferral = Deferral{&deferral_vtable, args};
  args->then = std::move(then);
  raise(view->on_request, args);
  // A handler that answered straight away, or never answered, is reported now; an answer with no
  // response logs "none".
  if (!args->deferred) report(args);
}

std::string file_text(const std::wstring& path) {
  std::string out;
  FILE* file = ::_wfopen(path.c_str(), L"rb");
  // A file that cannot be opened reads as an empty string.
  if (file == nullptr) return out;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, count);
  std::fclose(file);
  return out;
}

// The per-run key, from the settings the host put into the page.
std::string key_of_page(const std::string& html) {
  // Takes the text between "key":" and the next quote, so a page holding {"key":"ab12"} gives
  // "ab12". With no marker the key is empty; with no closing quote the count is huge and substr
  // takes the rest of the page.
  const std::string marker = "\"key\":\"";
  const std::size_t at = html.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return html.substr(start, html.find('"', start) - start);
}

std::vector<std::pair<std::string, std::string>> command_headers(const std::string& key) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}, {"Origin", "http://larkspan.localhost"}};
  // The key header is left out when the key is empty, which is how the session sends a request
  // without one.
  if (!key.empty()) headers.push_back({"X-Larkspan-Key", key});
  return headers;
}

// Another program writes Claude Code's settings; the window's watch tells the page in a web
// message (logged by PostWebMessageAsJson). Waits up to 10 s for it, then goes on with `then`.
bool web_message_seen = false;
void write_agent_settings_and_wait(std::function<void()> then) {
  // CreateDirectoryW fails harmlessly when the folder already exists; the file is then written
  // over.
  const std::wstring folder = env(L"USERPROFILE") + L"\\.claude";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  write_file(folder + L"\\settings.json", "{\"theme\": \"dark\"}\n", L"wb");
  // Shared pointers let the check queue a copy of itself: each pass sleeps 100 ms and requeues
  // through later, so the message loop can run, and PostWebMessageAsJson can set the flag, between
  // passes. After 100 waits, about 10 s, the hundred-and-first pass gives up, logs "web_message
  // none" and goes on.
  auto waited = std::make_shared<int>(0);
  auto check = std::make_shared<std::function<void()>>();
  *check = [waited, check, then] {
    if (web_message_seen || ++*waited > 100) {
      if (!web_message_seen) log("web_message none");
      then();
      return;
    }
    ::Sleep(100);
    later(*check);
  };
  later(*check);
}

// The page session, one step after another.
void session() {
  // Each step starts only in the continuation of the answer before it, so the log's order is fixed
  // even though answers may be deferred.
  navigation("http://larkspan.localhost/index.html", false);
  request("GET", "/index.html", {}, "", [] {
    // The key comes from request 1's body file, which report has written by the time this
    // continuation runs.
    the_webview->key = key_of_page(file_text(output_path(L"response-1.body")));
    request("GET", "/shim.js", {}, "", [] {
      // Two commands at once: answered in the order they were sent.
      const std::string key = the_webview->key;
      request("POST", "/ipc/ap_native", command_headers(key),
              R"({"op":"detect","payload":{"agentId":"claude-cli"}})", nullptr);
      request("POST", "/ipc/ap_native", command_headers(key), R"({"op":"no_such_op"})", [] {
        // Another frame's request carries no key.
        request("POST", "/ipc/ap_native", command_headers(""), R"({"op":"quit"})", [] {
          // These events are raised one after another in a single step, each logging its own
          // outcome line.
          navigation("file:///C:/users/dropped.txt", true);
          navigation("https://example.invalid/followed?a=1&b=2", true);
          navigation("https://example.invalid/redirected", false);
          new_window("https://example.invalid/new-window", true);
          new_window("https://example.invalid/popup", false);  // a script's own: not opened
          new_window("javascript:alert(1)", true);
          download("http://larkspan.localhost/report.csv");
          permission("camera");
          permission("clipboard-read");
          write_agent_settings_and_wait([] {
            log("closing");
            ::PostMessageW(parent, WM_CLOSE, 0, 0);
          });
        });
      });
    });
  });
}

// add_<event>: keeps the window's handler, for the session to raise the event with.
template <auto Member, class Self, class Handler>
HRESULT STDMETHODCALLTYPE keep_handler(Self* self, Handler* handler,
                                       wv::EventRegistrationToken* token) {
  // A second add_ for the same event replaces the first handler, so only the latest is raised. The
  // handler is AddRef'd because the window may drop its own reference, and tokens count from 1.
  auto* view = reinterpret_cast<WebView*>(self);
  view->*Member = handler;
  handler->lpVtbl->unknown.AddRef(handler);
  token->value = ++view->handlers;
  return S_OK;
}

// One table serves ICoreWebView2 and ICoreWebView2_4, since the base table sits at the start of
// the derived one.
constexpr wv::ICoreWebView2_4Vtbl webview_vtable = [] {
  wv::ICoreWebView2_4Vtbl table{};
  wv::ICoreWebView2Vtbl& base = table.webview;
  base.unknown = unknown_slots<wv::ICoreWebView2>;
  base.get_Settings = [](wv::ICoreWebView2*, wv::ICoreWebView2Settings** out) {
    *out = reinterpret_cast<wv::ICoreWebView2Settings*>(&settings);
    return S_OK;
  };
  base.Navigate = [](wv::ICoreWebView2*, LPCWSTR uri) {
    log("navigate " + utf8(uri));
    // The session is queued, not run, so it starts after Navigate returns to the window's message
    // loop.
    later(&session);
    return S_OK;
  };
  base.add_NavigationStarting = &keep_handler<&WebView::on_navigation>;
  base.add_NewWindowRequested = &keep_handler<&WebView::on_new_window>;
  base.add_WebResourceRequested = &keep_handler<&WebView::on_request>;
  base.add_PermissionRequested = &keep_handler<&WebView::on_permission>;
  base.PostWebMessageAsJson = [](wv::ICoreWebView2*, LPCWSTR message) {
    log("web_message " + utf8(message ? message : L""));
    // Read by the wait after the agent settings are written.
    web_message_seen = true;
    return S_OK;
  };
  // `context` is logged as the number the window passed.
  base.AddWebResourceRequestedFilter = [](wv::ICoreWebView2*, LPCWSTR uri, int context) {
    log("filter " + utf8(uri) + " context=" + std::to_string(context));
    return S_OK;
  };
  table.add_DownloadStarting = &keep_handler<&WebView::on_download>;
  return table;
}();

struct Controller {
  const wv::ICoreWebView2Controller4Vtbl* lpVtbl;
  // Embedded so get_CoreWebView2 can hand out its address, which lives as long as the controller.
  WebView webview;
};

// Answers any IID with this object, so a request for Controller4 gets the pointer whose table
// already is the Controller4 one.
HRESULT STDMETHODCALLTYPE controller_query(wv::ICoreWebView2Controller* self, REFIID, void** out) {
  *out = self;  // every controller interface is this one object
  return S_OK;
}

constexpr wv::ICoreWebView2Controller4Vtbl controller_vtable = [] {
  wv::ICoreWebView2Controller4Vtbl table{};
  table.controller.unknown = unknown_slots<wv::ICoreWebView2Controller>;
  table.controller.unknown.QueryInterface = &controller_query;
  table.controller.put_IsVisible = [](wv::ICoreWebView2Controller*, BOOL visible) {
    log(std::string("controller IsVisible=") + (visible ? "1" : "0"));
    return S_OK;
  };
  table.controller.put_Bounds = [](wv::ICoreWebView2Controller*, RECT bounds) {
    // Only the size is logged: width, then height.
    log("controller bounds=" + std::to_string(bounds.right - bounds.left) + "x" +
        std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  };
  // Focus and position changes are accepted and do nothing.
  table.controller.MoveFocus = [](wv::ICoreWebView2Controller*, int) { return S_OK; };
  table.controller.NotifyParentWindowPositionChanged = [](wv::ICoreWebView2Controller*) {
    return S_OK;
  };
  table.controller.Close = [](wv::ICoreWebView2Controller*) {
    log("controller close");
    return S_OK;
  };
  table.controller.get_CoreWebView2 = [](wv::ICoreWebView2Controller* self,
                                         wv::ICoreWebView2** out) {
    *out = reinterpret_cast<wv::ICoreWebView2*>(&reinterpret_cast<Controller*>(self)->webview);
    return S_OK;
  };
  table.put_AllowExternalDrop = [](wv::ICoreWebView2Controller4*, BOOL allow) {
    log(std::string("controller AllowExternalDrop=") + (allow ? "1" : "0"));
    return S_OK;
  };
  return table;
}();

// ---- The environment ---------------------------------------------------------------------

// What the window looks like to the runtime it is handed to.
void describe_window(HWND window) {
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  RECT client{};
  ::GetClientRect(window, &client);
  RECT outer{};
  ::GetWindowRect(window, &outer);
  MINMAXINFO limits{};
  ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // The frame is outer size minus client size; ptMinTrackSize is an outer size, so subtracting the
  // frame logs the minimum client size: a minimum track size of 816x639 with a 16x39 frame is
  // logged as 800x600.
  const LONG frame_x = (outer.right - outer.left) - (client.right - client.left);
  const LONG frame_y = (outer.bottom - outer.top) - (client.bottom - client.top);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  // Centred means the left and right gaps to the monitor's work area differ by at most one pixel,
  // and so do the top and bottom gaps; the slack allows for an odd leftover that cannot be split
  // evenly.
  const bool centred = std::abs((outer.left - work.left) - (work.right - outer.right)) <= 1 &&
                       std::abs((outer.top - work.top) - (work.bottom - outer.bottom)) <= 1;
  const bool icon = ::GetClassLongPtrW(window, GCLP_HICON) != 0;

  using GetAwareness = int(WINAPI*)(HANDLE);
  using GetContext = HANDLE(WINAPI*)();
  // The DPI functions are looked up at run time, so a user32 without them logs -1 instead of
  // failing to load this DLL. The cast through void (*)() keeps the compiler from warning about
  // the cast between function types. The awareness is that of the calling thread.
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  auto get_context = reinterpret_cast<GetContext>(
      reinterpret_cast<void (*)()>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto get_awareness = reinterpret_cast<GetAwareness>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  const int awareness =
      get_context != nullptr && get_awareness != nullptr ? get_awareness(get_context()) : -1;

  log("window title=" + utf8(title) + " client=" + std::to_string(client.right - client.left) +
      "x" + std::to_string(client.bottom - client.top) +
      " minimum=" + std::to_string(limits.ptMinTrackSize.x - frame_x) + "x" +
      std::to_string(limits.ptMinTrackSize.y - frame_y) + " centred=" + (centred ? "1" : "0") +
      " icon=" + (icon ? "1" : "0") + " visible=" + (::IsWindowVisible(window) ? "1" : "0") +
      " dpi_awareness=" + std::to_string(awareness));
}

struct Environment {
  const wv::ICoreWebView2EnvironmentVtbl* lpVtbl;
};
constexpr wv::ICoreWebView2EnvironmentVtbl environment_vtable = {
    unknown_slots<wv::ICoreWebView2Environment>,
    [](wv::ICoreWebView2Environment*, HWND parent_window,
       wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
      // Kept so the session can close this window at its end.
      parent = parent_window;
      // Logged when the window is handed over, so the title, size and position are those the
      // window had at that moment.
      describe_window(parent_window);
      // AddRef keeps the handler alive until the queued step has called it; the Release after
      // Invoke balances it.
      handler->lpVtbl->unknown.AddRef(handler);
      later([handler] {
        auto* controller = new Controller{&controller_vtable, WebView{&webview_vtable}};
        // Set before Invoke so the handlers the window registers inside Invoke land on this web
        // view.
        the_webview = &controller->webview;
        handler->lpVtbl->Invoke(handler, S_OK,
                                reinterpret_cast<wv::ICoreWebView2Controller*>(controller));
        handler->lpVtbl->unknown.Release(handler);
      });
      return S_OK;
    },
    [](wv::ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
       wv::ICoreWebView2WebResourceResponse** out) {
      std::string body;
      if (content != nullptr) {
        char buffer[16384];
        ULONG count = 0;
        // Reads in 16 KiB chunks until Read fails or returns nothing; a null stream gives an empty
        // body.
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &count)) && count > 0) {
          body.append(buffer, count);
        }
      }
      // Null reason or headers become empty strings.
      auto* response = new Response{&response_vtable, status, utf8(reason ? reason : L""),
                                    utf8(headers ? headers : L""), std::move(body)};
      *out = reinterpret_cast<wv::ICoreWebView2WebResourceResponse*>(response);
      return S_OK;
    }};
Environment environment{&environment_vtable};

HRESULT start(const std::string& entry, LPCWSTR user_data_folder,
              wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The thread that calls an entry point is recorded as the window's thread, for the flag in
  // report.
  window_thread = ::GetCurrentThreadId();
  log("environment entry=" + entry +
      " user_data_folder=" + utf8(user_data_folder ? user_data_folder : L""));
  handler->lpVtbl->unknown.AddRef(handler);
  // Completion comes from the message loop after start has returned, not from inside this call.
  later([handler] {
    handler->lpVtbl->Invoke(handler, S_OK,
                            reinterpret_cast<wv::ICoreWebView2Environment*>(&environment));
    handler->lpVtbl->unknown.Release(handler);
  });
  return S_OK;
}

}  // namespace

extern "C" {

// The first parameter is ignored; the runtime type and whether options were given are logged.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return start("runtime runtime_type=" + std::to_string(runtime_type) +
                   " options=" + (options == nullptr ? "none" : "some"),
               user_data_folder, handler);
}

// The browser folder is logged, or "(none)" when it is null.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown*,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return start("loader browser_folder=" + utf8(browser_folder ? browser_folder : L"(none)"),
               user_data_folder, handler);
}

// rundll32 DLL,RecordOpen URL
__declspec(dllexport) void CALLBACK RecordOpen(HWND, HINSTANCE, LPSTR command_line, int) {
  // rundll32 passes the text after the entry name, here the URL, as the command line.
  log(std::string("opened ") + (command_line ? command_line : ""));
}

}  // extern "C"
