/*
 * Drives the smoke run as a chain of asynchronous page scripts. Each run_script records in next_
 * the step to continue with, and on_result prints the script's string result as one stdout line
 * before calling that step; on failure it prints an error object and sets exit status 1 first. The
 * order is the report, then the settle and measure idle phases when idle_ms is positive, then one
 * stdin step per line, then finish, which quits the GTK main loop after hold_ms.
 */
#include "host/gtk/smoke.h"

#include <iostream>
#include <utility>

#include "host/gtk/gobject.h"

namespace larkspan::host {

// The scripts, from host/smoke/ (compiled in).
std::string_view smoke_report_script();
std::string_view smoke_idle_script();
std::string_view smoke_wakeups_script();
std::string_view smoke_steps_script();

SmokeRun::SmokeRun(WebKitWebView* view, SmokeOptions options)
    : view_(view), options_(std::move(options)) {}

SmokeRun::~SmokeRun() {
  if (input_ != nullptr) g_io_channel_unref(input_);
}

void SmokeRun::prepare(WebKitUserContentManager* content) {
  // Without an idle report the wake-up script is not injected; it has to be added before the page
  // loads because it runs at document start.
  if (options_.idle_ms <= 0) return;
  const std::string source(smoke_wakeups_script());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void SmokeRun::start() {
  if (started_) return;
  started_ = true;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "signInCode", "s", options_.sign_in_code.c_str());
  run_script(smoke_report_script(), g_variant_dict_end(&arguments), &SmokeRun::after_report);
}

void SmokeRun::after_report() {
  // A failed report ends the run at once, so no later phase runs.
  if (exit_status_ != 0) return finish();
  // With idle_ms at 0 both idle phases are skipped and the run goes straight to the steps, or to
  // finish when steps are off.
  if (options_.idle_ms <= 0) return read_step();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "phase", "s", "settle");
  run_script(smoke_idle_script(), g_variant_dict_end(&arguments), &SmokeRun::after_settled);
}

void SmokeRun::after_settled() {
  if (exit_status_ != 0) return finish();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "phase", "s", "measure");
  g_variant_dict_insert(&arguments, "idleMs", "i", options_.idle_ms);
  run_script(smoke_idle_script(), g_variant_dict_end(&arguments), &SmokeRun::read_step);
}

// One line at a time: the next is read once the page has answered this one.
void SmokeRun::read_step() {
  if (!options_.steps || exit_status_ != 0) return finish();
  // The channel on descriptor 0 is made once and reused for every line; finish releases it.
  if (input_ == nullptr) input_ = g_io_channel_unix_new(0);
  // The watch fires once, since on_step_line returns G_SOURCE_REMOVE, and the next watch is added
  // only after the page answers, so steps never overlap.
  g_io_add_watch(input_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                 &SmokeRun::on_step_line, this);
}

gboolean SmokeRun::on_step_line(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* self = static_cast<SmokeRun*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  // Any status other than a whole line ends the run, whether end of input, an error or try-again;
  // end of stdin is how the steps phase stops.
  if (status != G_IO_STATUS_NORMAL || line == nullptr) {
    g_free(line);
    self->finish();
    return G_SOURCE_REMOVE;
  }
  std::string step(line, length);
  g_free(line);
  while (!step.empty() && (step.back() == '\n' || step.back() == '\r')) step.pop_back();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "step", "s", step.c_str());
  self->run_script(smoke_steps_script(), g_variant_dict_end(&arguments), &SmokeRun::read_step);
  return G_SOURCE_REMOVE;
}

void SmokeRun::finish() {
  if (input_ != nullptr) {
    g_io_channel_unref(input_);
    input_ = nullptr;
  }
  // The quit waits hold_ms, so with hold_ms 500 the window stays up half a second after the last
  // report.
  g_timeout_add(
      static_cast<guint>(options_.hold_ms),
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void SmokeRun::run_script(std::string_view body, GVariant* arguments, void (SmokeRun::*next)()) {
  // next_ holds a single continuation, so only one script may be in flight at a time.
  next_ = next;
  // The arguments are floating: the call takes them.
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
      &SmokeRun::on_result, this);
}

void SmokeRun::on_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<SmokeRun*>(data);
  GError* raw_error = nullptr;
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorPtr error(raw_error);
  // Only a string result counts as a report line; any other value, even without an error, prints
  // "no result" and fails the run.
  if (value && jsc_value_is_string(value.get())) {
    char* text = jsc_value_to_string(value.get());
    std::cout << text << std::endl;
    g_free(text);
  } else {
    std::cout << "{\"error\":\"" << (error ? "the smoke script failed" : "no result") << "\"}"
              << std::endl;
    if (error) std::cerr << error->message << "\n";
    self->exit_status_ = 1;
  }
  (self->*(self->next_))();
}

}  // namespace larkspan::host
