#include "host/windows/webview_policy.h"

#include <string>

#include "agents/tries/process.h"
#include "host/windows/page_requests.h"

namespace larkspan::host {
namespace {

// Only the application origin: the page stays in the window, links to the web go to the
// default browser when the user followed them, everything else (a dropped file) is refused.
void on_navigation(platform::Platform& os, wv::ICoreWebView2NavigationStartingEventArgs* args) {
  TaskString raw;
  args->lpVtbl->get_Uri(args, raw.out());
  const std::string uri = raw.utf8();
  if (is_app_url(uri)) return;
  args->lpVtbl->put_Cancel(args, TRUE);
  BOOL by_user = FALSE;
  args->lpVtbl->get_IsUserInitiated(args, &by_user);
  if (by_user) agents::open_web_url(os, uri);
}

// No second window: a web page the user asked for goes to the default browser, like a
// followed link; one a script asks for on its own is not opened at all.
void on_new_window(platform::Platform& os, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
  TaskString raw;
  args->lpVtbl->get_Uri(args, raw.out());
  args->lpVtbl->put_Handled(args, TRUE);
  BOOL by_user = FALSE;
  args->lpVtbl->get_IsUserInitiated(args, &by_user);
  const std::string uri = raw.utf8();
  if (by_user && !is_app_url(uri)) agents::open_web_url(os, uri);
}

// Nothing is saved from the page, and no download dialog shows.
void on_download(wv::ICoreWebView2DownloadStartingEventArgs* args) {
  args->lpVtbl->put_Cancel(args, TRUE);
}

// The page needs no device, location or notification: every request is denied without asking.
void on_permission(wv::ICoreWebView2PermissionRequestedEventArgs* args) {
  args->lpVtbl->put_State(args, wv::permission_state_deny);
}

}  // namespace

void configure_webview(const ComPtr<wv::ICoreWebView2Controller>& controller,
                       const ComPtr<wv::ICoreWebView2>& webview) {
  ComPtr<wv::ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->lpVtbl->get_Settings(webview.get(), settings.out())) && settings) {
    // Without developer tools the context menu has no "Inspect" either.
    settings->lpVtbl->put_AreDevToolsEnabled(settings.get(), FALSE);
    settings->lpVtbl->put_IsZoomControlEnabled(settings.get(), FALSE);
    // Reload, find, print, zoom and history keys; editing keys stay.
    if (auto keys = query<wv::ICoreWebView2Settings3>(settings, wv::iid_settings3)) {
      keys->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(keys.get(), FALSE);
    }
  }
  // A dropped file is not opened (runtimes without this still cannot navigate to it).
  if (auto drop = query<wv::ICoreWebView2Controller4>(controller, wv::iid_controller4)) {
    drop->lpVtbl->put_AllowExternalDrop(drop.get(), FALSE);
  }
}

void guard_webview(wv::ICoreWebView2* webview, platform::Platform& os,
                   std::shared_ptr<bool> alive) {
  subscribe(webview, webview->lpVtbl->add_NavigationStarting, wv::iid_navigation_starting_handler,
            alive,
            [&os](wv::ICoreWebView2NavigationStartingEventArgs* args) { on_navigation(os, args); });
  subscribe(webview, webview->lpVtbl->add_NewWindowRequested, wv::iid_new_window_requested_handler,
            alive,
            [&os](wv::ICoreWebView2NewWindowRequestedEventArgs* args) { on_new_window(os, args); });
  subscribe(webview, webview->lpVtbl->add_PermissionRequested, wv::iid_permission_requested_handler,
            alive, &on_permission);
  // Runtimes before ICoreWebView2_4 cannot report downloads; a link to a file elsewhere is still
  // a navigation away from the origin there, which is cancelled.
  const auto view = ComPtr<wv::ICoreWebView2>::share(webview);
  if (auto view4 = query<wv::ICoreWebView2_4>(view, wv::iid_webview4)) {
    subscribe(view4.get(), view4->lpVtbl->add_DownloadStarting, wv::iid_download_starting_handler,
              std::move(alive), &on_download);
  }
}

}  // namespace larkspan::host
