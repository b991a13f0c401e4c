#pragma once
// What the web view lets the page do. No developer tools, zoom or browser keys, and a dropped
// file is not opened; navigations stay on the window's origin, and a link to the web the user
// followed (or a new window the user asked for) opens in the default browser instead; downloads
// are cancelled and permission requests denied.

#include <memory>

#include "agents/platform/platform.h"
#include "host/windows/com.h"

namespace larkspan::host {

// The settings, before the first navigation.
void configure_webview(const ComPtr<wv::ICoreWebView2Controller>& controller,
                       const ComPtr<wv::ICoreWebView2>& webview);

// Decides the page's navigations, new windows, downloads and permission requests from now on, while
// `alive` holds; `os` opens the default browser.
void guard_webview(wv::ICoreWebView2* webview, platform::Platform& os, std::shared_ptr<bool> alive);

}  // namespace larkspan::host
