#pragma once
// The window's smoke mode (the window smoke test, the start-up benchmark and the end-to-end
// tests): once the page has loaded it prints a report of checks on stdout, one JSON object per
// line, optionally idles and reports the page's wake-ups, optionally runs the test steps it reads
// on stdin (one JSON object per line, each answered with one line, until stdin ends), then
// closes the window after the hold time.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace larkspan::host {

struct SmokeOptions {
  int hold_ms = 0;
  int idle_ms = 0;           // 0: no idle report
  std::string sign_in_code;  // empty: no sign-in after the report
  bool steps = false;        // run the steps read on stdin
};

class SmokeRun {
 public:
  SmokeRun(WebKitWebView* view, SmokeOptions options);
  SmokeRun(const SmokeRun&) = delete;
  SmokeRun& operator=(const SmokeRun&) = delete;
  ~SmokeRun();

  // Before the page loads: what the idle report needs in place ahead of the page's scripts.
  void prepare(WebKitUserContentManager* content);
  // When the page has loaded; runs once.
  void start();
  // 0 once every report came, 1 when one failed.
  int exit_status() const { return exit_status_; }

 private:
  void run_script(std::string_view body, GVariant* arguments, void (SmokeRun::*next)());
  void after_report();
  void after_settled();
  void read_step();
  void finish();
  static void on_result(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_step_line(GIOChannel* channel, GIOCondition condition, gpointer data);

  WebKitWebView* view_;
  SmokeOptions options_;
  bool started_ = false;
  int exit_status_ = 0;
  void (SmokeRun::*next_)() = nullptr;
  GIOChannel* input_ = nullptr;
};

}  // namespace larkspan::host
