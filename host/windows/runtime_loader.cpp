/*
 * Finds a function that creates WebView2 environments. find first tries WebView2Loader.dll in the
 * program's folder and, if it loads and exports its function, uses that with profile_folder.
 * Otherwise it gathers the loader's environment-variable overrides, the EdgeUpdate registrations
 * and facts about this machine, lets webview2::choose_runtime pick a runtime, and loads that
 * runtime's client DLL itself. create then calls whichever of the two function pointers find set.
 */
#include "host/windows/runtime_loader.h"

#include <string_view>
#include <vector>

#include "agents/platform/windows_text.h"
#include "host/windows/webview2_runtime.h"
#include "host/windows/win32.h"

namespace larkspan::host {
namespace {

#if defined(__aarch64__) || defined(_M_ARM64)
// Fixed at compile time from the compiler's target macros; any target that is neither ARM64 nor
// x86 is treated as x64.
constexpr std::string_view architecture = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view architecture = "x86";
#else
constexpr std::string_view architecture = "x64";
#endif

// Reads a REG_SZ value in two calls, first for its size in bytes and then for its text. A missing
// key, a failed read or a size under one wide character gives an empty string. The size counts the
// terminating null, so the text is cut at the first null: 10 bytes give 5 wide characters, the
// last being the terminator.
std::string registry_string(HKEY root, const std::wstring& path, const wchar_t* value,
                            REGSAM view) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) {
    return {};
  }
  const UniqueKey key(raw);
  DWORD size = 0;
  if (::RegGetValueW(key.get(), nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(key.get(), nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  text.resize(::wcsnlen(text.c_str(), text.size()));
  return platform::windows_to_utf8(text);
}

// The EdgeUpdate registrations of every channel, per user and per machine. The per-machine
// ones live in the 32-bit view of the registry.
std::vector<webview2::Registration> read_registrations() {
  std::vector<webview2::Registration> out;
  for (webview2::Channel channel : webview2::all_channels) {
    const std::wstring id = platform::windows_from_utf8(webview2::client_id(channel));
    for (webview2::Scope scope : {webview2::Scope::per_user, webview2::Scope::per_machine}) {
      const bool per_user = scope == webview2::Scope::per_user;
      HKEY root = per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      const REGSAM view = per_user ? 0 : KEY_WOW64_32KEY;
      webview2::Registration entry{
          .channel = channel,
          .scope = scope,
          .version = registry_string(root, L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + id,
                                     L"pv", view),
          .folder = registry_string(root, L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + id,
                                    L"EBWebView", view)};
      // A registration is kept when either its version or its folder was found; one with both
      // empty is dropped.
      if (!entry.version.empty() || !entry.folder.empty()) out.push_back(std::move(entry));
    }
  }
  return out;
}

// Also handed to choose_runtime as Machine::file_exists; a missing path or a directory gives
// false.
bool is_file(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(platform::windows_from_utf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Everything before the last backslash or slash of module_path. With no separator, find_last_of
// gives npos and substr keeps the whole path.
std::wstring exe_folder() {
  const std::wstring path = module_path();
  return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace

Result<RuntimeEntry> RuntimeEntry::find(platform::Platform& os, const std::string& profile_folder) {
  const std::wstring here = exe_folder();
  const std::wstring loader_path = here + L"\\" + wv::loader_dll;
  // The loader beside the program comes first. If it is absent or its export is not found, the
  // search goes on to the environment variables and the registry.
  if (is_file(platform::windows_to_utf8(loader_path))) {
    UniqueLibrary loader(
        ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (auto create =
            find_function<wv::CreateEnvironmentWithOptions>(loader.get(), wv::loader_export)) {
      (void)loader.release();  // kept for the life of the process
      RuntimeEntry entry;
      entry.loader_ = create;
      entry.user_data_folder_ = platform::windows_from_utf8(profile_folder);
      return entry;
    }
  }

  // Each override is whatever os.environment_variable returns for that variable's name.
  auto variable = [&os](std::string_view name) { return os.environment_variable(name); };
  const webview2::Overrides overrides{
      .browser_folder = variable(webview2::browser_folder_variable),
      .user_data_folder = variable(webview2::user_data_folder_variable),
      .release_channels = variable(webview2::release_channels_variable),
      .channel_search_kind = variable(webview2::channel_search_kind_variable),
      .channel_preference = variable(webview2::channel_preference_variable)};
  const webview2::Machine machine{.exe_folder = platform::windows_to_utf8(here),
                                  .default_user_data_folder = profile_folder,
                                  .architecture = std::string(architecture),
                                  .file_exists = &is_file};
  auto runtime = webview2::choose_runtime(overrides, read_registrations(), machine);
  // choose_runtime's error is passed on as it is.
  if (!runtime) return runtime.error();

  const std::wstring dll = platform::windows_from_utf8(runtime->client_dll);
  // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH searches the DLL's own folder first for
  // its dependencies.
  UniqueLibrary module(::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    return Error{"cannot load " + runtime->client_dll + " (os error " +
                 std::to_string(::GetLastError()) + ")"};
  }
  auto create = find_function<wv::CreateEnvironmentInternal>(module.get(), wv::runtime_export);
  if (create == nullptr) return Error{runtime->client_dll + " has no " + wv::runtime_export};
  (void)module.release();  // kept for the life of the process
  RuntimeEntry entry;
  entry.internal_ = create;
  // Picks the runtime_type argument that create passes to the runtime DLL's export.
  entry.runtime_type_ =
      runtime->named_folder ? wv::runtime_type_named_folder : wv::runtime_type_installed;
  // Taken from choose_runtime's answer, not from profile_folder directly.
  entry.user_data_folder_ = platform::windows_from_utf8(runtime->user_data_folder);
  return entry;
}

// find sets exactly one of loader_ and internal_. The loader call passes no browser folder and no
// options. The runtime call passes true for check_running_instance, plus the chosen runtime type.
HRESULT RuntimeEntry::create(
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  if (loader_ != nullptr) return loader_(nullptr, user_data_folder_.c_str(), nullptr, handler);
  return internal_(true, runtime_type_, user_data_folder_.c_str(), nullptr, handler);
}

}  // namespace larkspan::host
