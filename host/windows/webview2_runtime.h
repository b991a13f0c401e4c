#pragma once
// Which WebView2 runtime the Windows window uses, decided the way Microsoft's loader decides it:
// the loader's environment variables first, then the EdgeUpdate registrations of the runtime
// and of the Edge preview channels. Plain data in, plain data out; the Windows front end reads
// the registry and the environment and loads the chosen DLL.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/result.h"

namespace larkspan::host::webview2 {

inline constexpr std::string_view browser_folder_variable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view user_data_folder_variable = "WEBVIEW2_USER_DATA_FOLDER";
inline constexpr std::string_view release_channels_variable = "WEBVIEW2_RELEASE_CHANNELS";
inline constexpr std::string_view channel_search_kind_variable = "WEBVIEW2_CHANNEL_SEARCH_KIND";
inline constexpr std::string_view channel_preference_variable =
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";

// The oldest runtime of the released ICoreWebView2 interfaces.
inline constexpr std::string_view minimum_version = "86.0.616.0";

// The numbers of WEBVIEW2_RELEASE_CHANNELS, most stable first.
enum class Channel { stable = 0, beta = 1, dev = 2, canary = 3 };
inline constexpr Channel all_channels[] = {Channel::stable, Channel::beta, Channel::dev,
                                           Channel::canary};

std::string_view channel_name(Channel channel);
// The EdgeUpdate client id under which the channel registers ("{...}").
std::string_view client_id(Channel channel);

enum class Scope { per_user, per_machine };

// One channel's EdgeUpdate registration as the registry holds it.
struct Registration {
  Channel channel = Channel::stable;
  Scope scope = Scope::per_machine;
  std::string version;  // "pv" under Clients\{id}; empty when absent
  std::string folder;   // "EBWebView" under ClientState\{id}: the versioned runtime folder
};

// The loader's environment variables; none when unset.
struct Overrides {
  std::optional<std::string> browser_folder = std::nullopt;
  std::optional<std::string> user_data_folder = std::nullopt;
  std::optional<std::string> release_channels = std::nullopt;
  std::optional<std::string> channel_search_kind = std::nullopt;
  std::optional<std::string> channel_preference = std::nullopt;
};

// What the choice needs to know about this program and this machine.
struct Machine {
  std::string exe_folder;                // a relative browser folder is taken from here
  std::string default_user_data_folder;  // the program's profile folder
  std::string architecture = "x64";      // x64, x86 or arm64
  std::function<bool(const std::string&)> file_exists;
};

struct Runtime {
  std::string folder;              // the runtime folder
  std::string client_dll;          // its EBWebView\<arch>\EmbeddedBrowserWebView.dll
  std::string version;             // empty for a folder named by the variable
  std::optional<Channel> channel;  // none for a folder named by the variable
  std::optional<Scope> scope;      // none for a folder named by the variable
  bool named_folder = false;       // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER chose it
  std::string user_data_folder;
};

// The channels to try, in order: WEBVIEW2_RELEASE_CHANNELS limits them (comma-separated
// numbers; an entry that is not 0 to 3 counts as 0), WEBVIEW2_CHANNEL_SEARCH_KIND=1 (or, when
// that is unset, WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1) tries the least stable first.
std::vector<Channel> search_order(const Overrides& overrides);

// A "pv" value of an installed runtime: four numbers, at least `minimum_version`.
bool usable_version(std::string_view version);

// -1, 0 or 1 as `a` is older than, as old as or newer than `b`; malformed parts count as 0.
int compare_versions(std::string_view a, std::string_view b);

std::string client_dll_path(std::string_view folder, std::string_view architecture);

// The runtime to start. A named folder wins and must hold the client DLL; otherwise each
// channel in search order is tried, the per-user registration before the per-machine one,
// and the first with a usable version whose folder holds the DLL is taken.
Result<Runtime> choose_runtime(const Overrides& overrides,
                               const std::vector<Registration>& registrations,
                               const Machine& machine);

}  // namespace larkspan::host::webview2
