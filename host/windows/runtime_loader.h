#pragma once
// Finding and loading the WebView2 runtime on this machine: WebView2Loader.dll beside the
// program when there is one, else the runtime webview2_runtime.h chooses from the registry and
// the loader's environment variables, loaded from its folder. The DLL stays loaded until the
// process ends (the runtime's threads run its code).

#include <string>

#include "agents/platform/platform.h"
#include "agents/result.h"
#include "host/windows/webview2_abi.h"

namespace larkspan::host {

// The entry point that creates a WebView2 environment.
class RuntimeEntry {
 public:
  // `profile_folder` is the user data folder unless the environment names another.
  static Result<RuntimeEntry> find(platform::Platform& os, const std::string& profile_folder);

  // Starts creating an environment; `handler` is called later on this thread.
  HRESULT create(wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  RuntimeEntry() = default;

  wv::CreateEnvironmentWithOptions loader_ = nullptr;
  wv::CreateEnvironmentInternal internal_ = nullptr;
  int runtime_type_ = wv::runtime_type_installed;
  std::wstring user_data_folder_;
};

}  // namespace larkspan::host
