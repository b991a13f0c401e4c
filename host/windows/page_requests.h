#pragma once
// The page's requests inside the web view. Every request under the window's origin is answered
// by the application origin, so nothing under it ever reaches the network; commands run on the
// command worker and are answered from the window's thread.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "host/command_worker.h"
#include "host/origin.h"
#include "host/window.h"
#include "host/windows/com.h"

namespace larkspan::host {

// The page's origin inside the window.
inline constexpr std::string_view webview_origin = "http://larkspan.localhost";

// The origin itself and everything under it.
bool is_app_url(std::string_view uri);

class PageRequests {
 public:
  // `to_window_thread` queues a task on the window's thread.
  PageRequests(const WindowConfig& config, CommandRunner run,
               CommandWorker::ToWindowThread to_window_thread);
  PageRequests(const PageRequests&) = delete;
  PageRequests& operator=(const PageRequests&) = delete;

  // Answers the web view's requests under the origin from now on, with responses made by
  // `environment`, while `alive` holds.
  void serve(wv::ICoreWebView2* webview, ComPtr<wv::ICoreWebView2Environment> environment,
             std::shared_ptr<bool> alive);

  // Stops the command worker (CommandWorker::stop): false when a command is still stuck.
  bool stop_commands(std::chrono::milliseconds grace) { return worker_.stop(grace); }

 private:
  void on_request(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
  void respond(wv::ICoreWebView2WebResourceRequestedEventArgs* args, const HttpResponse& response);

  AppOrigin origin_;
  std::string key_;
  ComPtr<wv::ICoreWebView2Environment> environment_;
  // Last: the worker finishes its command before anything it answers into goes away.
  CommandWorker worker_;
};

}  // namespace larkspan::host
