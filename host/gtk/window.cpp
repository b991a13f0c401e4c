// The main window on Linux: GTK 3 and WebKitGTK 4.1.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/command_worker.h"
#include "host/identity.h"
#include "host/ref_ptr.h"
#include "host/window.h"

namespace larkspan::host {
namespace {

constexpr std::string_view app_scheme = "larkspan";
constexpr std::string_view app_origin = "larkspan://app";
constexpr int icon_sizes[] = {16, 32, 48, 64, 128, 256};

struct GObjectCount {
  static void add(gpointer object) { g_object_ref(object); }
  static void drop(gpointer object) { g_object_unref(object); }
};
// An owned reference to a GObject.
template <class T>
using GObjectPtr = RefPtr<T, GObjectCount>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A signal handler that is disconnected when its owner goes away.
class SignalConnection {
 public:
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, signal, callback, data)) {
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    if (instance_ == nullptr) return;
    g_signal_handler_disconnect(instance_, id_);
    g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }

 private:
  GObject* instance_;
  gulong id_;
};

template <class Function>
GCallback callback(Function* function) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(function));
}

// Runs a task once on the GTK main loop.
void to_main_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  char buffer[16384];
  for (;;) {
    const gssize count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (count <= 0) break;
    out.append(buffer, static_cast<std::size_t>(count));
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, HttpResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : response.headers) {
    if (header.name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(answer.get(), header.value.c_str());
    }
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// Checks the smoke test and the start-up benchmark read once the page has loaded.
constexpr const char* smoke_script = R"js(
await new Promise((resolve) => {
  if (document.readyState === "complete") resolve();
  else addEventListener("load", () => resolve(), { once: true });
});
await new Promise((resolve) => setTimeout(resolve, 0));
const client = window.__LARKSPAN__;
const attempt = async (command, args) => {
  try {
    return { ok: true, value: await client.invoke(command, args) };
  } catch (failure) {
    return { ok: false, value: failure };
  }
};
const report = {
  loadEventEnd: performance.timing.loadEventEnd,
  location: location.href,
  title: document.title,
  hasRoot: document.getElementById("root") !== null,
  rootChildren: document.getElementById("root")?.childElementCount ?? 0,
  client: typeof client?.invoke,
  siteUrl: client?.settings?.siteUrl ?? null,
  apiBaseUrl: client?.settings?.apiBaseUrl ?? null,
  version: client?.settings?.version ?? null,
  keyLength: (client?.settings?.key ?? "").length,
  previousRun: localStorage.getItem("larkspan.smoke.run"),
};
localStorage.setItem("larkspan.smoke.run", String(Date.now()));
report.unknownOp = await attempt("ap_native", { op: "no_such_op" });
report.acl = await attempt("plugin:event|listen", {});
report.rawBytes = await attempt("ap_native", new Uint8Array([1, 2, 3]));
report.notFound = await attempt("open_codex_install", {});
return JSON.stringify(report);
)js";

class MainWindow {
 public:
  MainWindow(const WindowConfig& config, CommandRunner run)
      : config_(config),
        origin_(config.assets, config.ipc_client, config.page, std::string(app_origin)),
        worker_(std::move(run), &to_main_loop) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Result<void> create() {
    // One persistent profile per user, shared by every instance.
    const std::string data_dir =
        config_.os->join(config_.os->local_app_data_dir(), std::string(app_identifier));
    const std::string cache_dir = config_.os->join(data_dir, "cache");
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!context_) return Error{"cannot create the web view context"};
    // One local page: no need for the browser's large caches.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &MainWindow::on_scheme,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // A light 2D interface: painting on the CPU starts faster and saves the GL stack's memory.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Floating reference: the window takes it when the view is added.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "settings", settings.get(), nullptr));
    if (view_ == nullptr) return Error{"cannot create the web view"};

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(product_name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), start_size.width, start_size.height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(view_), minimum_size.width, minimum_size.height);
    set_icon();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // A dropped file must neither navigate nor reach the page.
    gtk_drag_dest_unset(GTK_WIDGET(view_));

    connections_.push_back(std::make_unique<SignalConnection>(
        window_, "destroy", callback(&MainWindow::on_destroy), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "context-menu", callback(&MainWindow::on_context_menu), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "decide-policy", callback(&MainWindow::on_decide_policy), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "key-press-event", callback(&MainWindow::on_key_press), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "load-changed", callback(&MainWindow::on_load_changed), this));

    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, (std::string(app_origin) + "/index.html").c_str());
    return ok();
  }

  int run() {
    gtk_main();
    // A command stuck in the system must not keep a closed window's process alive, nor may the
    // process free what that command still uses: it ends here, without it.
    if (!worker_.stop(shutdown_grace)) end_process_now(exit_status_);
    return exit_status_;
  }

  ~MainWindow() {
    connections_.clear();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

 private:
  // The brand mark of the web build, else the built-in placeholder; no icon is no failure.
  void set_icon() {
    std::string svg(config_.fallback_mark_svg);
    if (const EmbeddedAsset* mark = config_.assets.find("/brand/mark.svg")) {
      if (auto bytes = decompress(*mark)) svg = std::move(*bytes);
    }
    GList* icons = nullptr;
    for (int size : icon_sizes) {
      auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
      gdk_pixbuf_loader_set_size(loader.get(), size, size);
      const bool written =
          gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()),
                                  svg.size(), nullptr) != FALSE;
      const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
      GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
      if (written && closed && pixbuf != nullptr) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    }
    if (icons != nullptr) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<MainWindow*>(data)->answer(request);
  }

  void answer(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(app_origin);
    if (uri != prefix && !uri.starts_with(prefix + "/") && !uri.starts_with(prefix + "?") &&
        !uri.starts_with(prefix + "#")) {
      // Only the application origin is served.
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    HttpRequest http;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    http.method = method != nullptr ? method : "GET";
    http.target = uri.substr(prefix.size());
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<HttpHeaders*>(out)->push_back({name, value});
          },
          &http.headers);
    }
    if (http.method == "POST") {
      auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
      http.body = read_stream(body.get());
    }

    auto routed = origin_.route(http);
    if (auto* response = std::get_if<HttpResponse>(&routed)) {
      finish_request(request, std::move(*response));
      return;
    }
    auto pending = GObjectPtr<WebKitURISchemeRequest>::share(request);
    worker_.post(std::move(std::get<IpcCall>(routed)),
                 [this, pending](const CommandOutcome& outcome) {
                   finish_request(pending.get(), origin_.ipc_response(outcome));
                 });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->connections_.clear();
    self->window_ = nullptr;
    gtk_main_quit();
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    switch (event->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_minus:
      case GDK_KEY_0:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_KP_0:
        return TRUE;  // no browser zoom
      default:
        return FALSE;
    }
  }

  static bool is_web_url(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://");
  }

  static bool is_app_url(std::string_view uri) {
    return uri == app_origin || uri.starts_with(std::string(app_origin) + "/");
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links and window.open to the web go to the system browser; the view stays put.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          webkit_navigation_action_is_user_gesture(action);
    if (followed && is_web_url(uri)) self->config_.os->open_url(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !self->config_.smoke_test || self->smoke_started_) return;
    self->smoke_started_ = true;
    webkit_web_view_call_async_javascript_function(self->view_, smoke_script, -1, nullptr, nullptr,
                                                   nullptr, nullptr, &MainWindow::on_smoke_result,
                                                   self);
  }

  static void on_smoke_result(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    GError* raw_error = nullptr;
    auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (value && jsc_value_is_string(value.get())) {
      char* text = jsc_value_to_string(value.get());
      std::cout << text << std::endl;
      g_free(text);
      self->exit_status_ = 0;
    } else {
      std::cout << "{\"error\":\"" << (error ? "the smoke script failed" : "no result") << "\"}"
                << std::endl;
      if (error) std::cerr << error->message << "\n";
      self->exit_status_ = 1;
    }
    g_timeout_add(
        static_cast<guint>(self->config_.smoke_hold_ms),
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  const WindowConfig& config_;
  AppOrigin origin_;
  GObjectPtr<WebKitWebContext> context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::vector<std::unique_ptr<SignalConnection>> connections_;
  bool smoke_started_ = false;
  int exit_status_ = 0;
  // Last: the worker finishes its command before anything it answers into goes away.
  CommandWorker worker_;
};

}  // namespace

bool open_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

Result<int> run_window(const WindowConfig& config, CommandRunner run) {
  if (config.os == nullptr) return Error{"no platform"};
  MainWindow window(config, std::move(run));
  if (auto created = window.create(); !created) return created.error();
  return window.run();
}

}  // namespace larkspan::host
