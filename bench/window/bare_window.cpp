// The floor under the window's start-up: GTK 3 and WebKitGTK with nothing of ours in it. A
// 1080×700 window loads a one-line page, painted on the CPU like the real window, and prints
// the same finish line as the window's smoke report: {"firstScreen": wall-clock ms} once the
// page's first frame is on screen, with the start of its navigation as the report's
// `page.navigationStart`. It stays open for HOLD_MS so its memory can be read.
//
// usage: larkspan-bare-window [HOLD_MS]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The mark is set the way the interface sets it: two animation frames after the content is
// there, so the frame that shows it has been painted.
constexpr const char* page =
    "<!doctype html><html><body><p>Larkspan</p><script>addEventListener('load',()=>"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>performance.mark('larkspan:first-screen'"
    "))))</script></body></html>";

// Resolves with [the mark's wall-clock time, the navigation's]; the same wait as the window's
// smoke report.
constexpr const char* wait_for_mark = R"js(
const name = "larkspan:first-screen";
const wall = (entry) => [Math.round(performance.timeOrigin + entry.startTime), performance.timeOrigin];
const found = performance.getEntriesByName(name)[0];
if (found) return wall(found);
return await new Promise((resolve) => {
  new PerformanceObserver((list, observer) => {
    const entry = list.getEntriesByName(name)[0];
    if (!entry) return;
    observer.disconnect();
    resolve(wall(entry));
  }).observe({ type: "mark", buffered: true });
});
)js";

guint hold_ms = 4000;
bool reported = false;

// Owns one reference of a GObject (a JSCValue here).
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Value = std::unique_ptr<JSCValue, Unref>;

void on_mark(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  const Value value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  const bool pair = value && jsc_value_is_array(value.get());
  const Value mark(pair ? jsc_value_object_get_property_at_index(value.get(), 0) : nullptr);
  const Value navigation(pair ? jsc_value_object_get_property_at_index(value.get(), 1) : nullptr);
  if (mark && navigation && jsc_value_is_number(mark.get()) &&
      jsc_value_is_number(navigation.get())) {
    std::printf("{\"firstScreen\":%.0f,\"page\":{\"navigationStart\":%.0f}}\n",
                jsc_value_to_double(mark.get()), jsc_value_to_double(navigation.get()));
  } else {
    std::printf("{\"error\":\"%s\"}\n", error != nullptr ? "the page script failed" : "no mark");
  }
  std::fflush(stdout);
  if (error != nullptr) g_error_free(error);
  g_timeout_add(
      hold_ms,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = true;
  webkit_web_view_call_async_javascript_function(view, wait_for_mark, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_mark, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) hold_ms = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  if (gtk_init_check(&argc, &argv) == FALSE) {
    std::fprintf(stderr, "larkspan-bare-window: cannot open the display\n");
    return 1;
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 700);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_main();
  return 0;
}
