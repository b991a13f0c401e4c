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
#include "host/gtk/gobject.h"
#include "host/gtk/smoke.h"
#include "host/identity.h"
#include "host/window.h"

namespace larkspan::host {

// The window's icons (host/CMakeLists.txt draws them).
AssetTable embedded_window_icons();

namespace {

constexpr std::string_view app_scheme = "larkspan";
constexpr std::string_view app_origin = "larkspan://app";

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

// The desktop's interface font as a CSS family list, from GTK's font setting ("Cantarell 11").
std::string interface_font_families() {
  gchar* setting = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &setting, nullptr);
  if (setting == nullptr) return "";
  PangoFontDescription* description = pango_font_description_from_string(setting);
  g_free(setting);
  const char* family = pango_font_description_get_family(description);
  std::string list;
  std::string_view rest = family != nullptr ? family : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    // A quoted CSS string: nothing in a family name can end it.
    std::string quoted = "\"";
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x20) continue;
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    list += (list.empty() ? "" : ",") + quoted + "\"";
  }
  pango_font_description_free(description);
  return list;
}

class MainWindow {
 public:
  MainWindow(const WindowConfig& config, CommandRunner run)
      : config_(config),
        origin_(config.assets, config.ipc_client, config.page, std::string(app_origin), random_key,
                config.start_state),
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
    // One local page needs no browser-sized caches, but a small memory cache: without one the
    // scripts and the style sheet the preload scanner fetched are fetched (and decompressed)
    // a second time when the parser reaches them.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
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
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "settings", settings.get(), "user-content-manager",
                                         content.get(), nullptr));
    if (view_ == nullptr) return Error{"cannot create the web view"};
    content_ = content;
    apply_interface_font();
    connections_.push_back(
        std::make_unique<SignalConnection>(gtk_settings_get_default(), "notify::gtk-font-name",
                                           callback(&MainWindow::on_font_setting), this));
    // Until the page paints, the view shows the page's own background, not white.
    const GdkRGBA background{.red = page_background.red / 255.0,
                             .green = page_background.green / 255.0,
                             .blue = page_background.blue / 255.0,
                             .alpha = 1.0};
    webkit_web_view_set_background_color(view_, &background);
    if (config_.smoke_test) {
      smoke_ =
          std::make_unique<SmokeRun>(view_, SmokeOptions{.hold_ms = config_.smoke_hold_ms,
                                                         .idle_ms = config_.smoke_idle_ms,
                                                         .sign_in_code = config_.smoke_sign_in_code,
                                                         .steps = config_.smoke_steps});
      smoke_->prepare(content.get());
    }

    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "context-menu", callback(&MainWindow::on_context_menu), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "decide-policy", callback(&MainWindow::on_decide_policy), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "key-press-event", callback(&MainWindow::on_key_press), this));
    connections_.push_back(std::make_unique<SignalConnection>(
        view_, "load-changed", callback(&MainWindow::on_load_changed), this));
    // A dropped file must neither navigate nor reach the page.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    // The web processes start now, while the window is built.
    webkit_web_view_load_uri(view_, (std::string(app_origin) + "/index.html").c_str());

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(product_name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), start_size.width, start_size.height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(view_), minimum_size.width, minimum_size.height);
    set_icon();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    connections_.push_back(std::make_unique<SignalConnection>(
        window_, "destroy", callback(&MainWindow::on_destroy), this));
    gtk_widget_show_all(window_);
    listen_to_changes();
    return ok();
  }

  int run() {
    gtk_main();
    // A command stuck in the system must not keep a closed window's process alive, nor may the
    // process free what that command still uses: it ends here, without it.
    const int status = smoke_ ? smoke_->exit_status() : 0;
    if (!worker_.stop(shutdown_grace)) end_process_now(status);
    return status;
  }

  ~MainWindow() {
    changes_.reset();
    *alive_ = false;
    connections_.clear();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

 private:
  // The brand mark, drawn at build time at each size; no icon is no failure.
  void set_icon() {
    if (window_ == nullptr) return;
    GList* icons = nullptr;
    for (const EmbeddedAsset& image : embedded_window_icons().entries) {
      auto png = decompress(image);
      if (!png) continue;
      auto loader =
          GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
      if (!loader) continue;
      const bool written =
          gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                  png->size(), nullptr) != FALSE;
      const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
      GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
      if (written && closed && pixbuf != nullptr) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    }
    if (icons != nullptr) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // The page's interface font is `system-ui` unless the host names one. WebKitGTK resolves
  // that generic family slowly (about half of the first screen's style and layout time here),
  // so the window names the same desktop font directly.
  void apply_interface_font() {
    webkit_user_content_manager_remove_all_style_sheets(content_.get());
    const std::string families = interface_font_families();
    if (families.empty()) return;
    const std::string css = ":root{--host-ui-font:" + families + "}";
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_.get(), sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  static void on_font_setting(GObject*, GParamSpec*, gpointer data) {
    static_cast<MainWindow*>(data)->apply_interface_font();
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

  // The agent watch's messages go to the page as a window event: a constant script given the
  // message as its argument, never text made into script.
  void listen_to_changes() {
    if (config_.changes == nullptr) return;
    changes_ = config_.changes->subscribe([alive = alive_, this](const std::string& message) {
      to_main_loop([alive, this, message] {
        if (*alive && view_ != nullptr) deliver(message);
      });
    });
  }

  void deliver(const std::string& message) {
    static constexpr std::string_view body =
        "window.dispatchEvent(new CustomEvent(\"larkspan:host-message\", {detail: message}));";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->changes_.reset();
    *self->alive_ = false;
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
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (self->smoke_) self->smoke_->start();
  }

  const WindowConfig& config_;
  AppOrigin origin_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::vector<std::unique_ptr<SignalConnection>> connections_;
  std::unique_ptr<SmokeRun> smoke_;
  // Tasks queued on the main loop check it: the window may be gone when they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  AgentChanges::Subscription changes_;
  // Last: the worker finishes its command before anything it answers into goes away.
  CommandWorker worker_;
};

}  // namespace

bool open_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

Result<int> run_window(const WindowConfig& config, CommandRunner run) {
  if (config.os == nullptr) return Error{"no platform"};
  // The page is a small interface: JavaScriptCore's interpreter brings it to the first screen as
  // fast as its JIT compilers do, and the web process saves their memory (about 9 MiB). Set
  // before the web processes start, which inherit it; a value the user set stays.
  g_setenv("JSC_useJIT", "0", FALSE);
  MainWindow window(config, std::move(run));
  if (auto created = window.create(); !created) return created.error();
  return window.run();
}

}  // namespace larkspan::host
