/*
 * Picks the WebView2 runtime folder and client DLL from the loader's environment overrides, the
 * EdgeUpdate registrations and a file-existence probe supplied by the caller. choose_runtime takes
 * a named browser folder when one is set. Otherwise it walks search_order's channels, per-user
 * before per-machine, and keeps the first registration that passes usable_version and whose DLL
 * exists. The only shared state is the constant channel table.
 */
#include "host/windows/webview2_runtime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace larkspan::host::webview2 {
namespace {

// Strips only spaces and tabs, so an override of "1\n" is not equal to "1".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An unset value gives false; " 1 " counts as set to "1".
bool set_to(const std::optional<std::string>& value, std::string_view expected) {
  return value && trim(*value) == expected;
}

bool is_absolute(std::string_view path) {
  // "C:\x" and "C:/x" are absolute, but drive-relative "C:x" is not and gets joined to the exe
  // folder.
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc = path.starts_with("\\\\") || path.starts_with("//");
  return drive || unc;
}

std::string join(std::string_view base, std::string_view relative) {
  std::string out(base);
  // A backslash is added only when the base is non-empty and lacks a trailing separator; an empty
  // base returns the relative part unchanged.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += relative;
  return out;
}

// Four dot-separated numbers, or none.
std::optional<std::array<std::uint32_t, 4>> parse_version(std::string_view text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t index = 0;
  for (;;) {
    // A fifth part is rejected here before it is parsed, e.g. "1.2.3.4.5".
    if (index == parts.size()) return std::nullopt;
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[index]);
    // Rejects empty parts ("1..2.3", a trailing dot), signs, values past uint32 and trailing junk
    // such as "3a".
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    ++index;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Fewer than four parts, e.g. "86.0.616", is rejected.
  if (index != parts.size()) return std::nullopt;
  return parts;
}

struct ChannelFacts {
  Channel channel;
  std::string_view name;
  std::string_view client_id;
};

constexpr ChannelFacts channels[] = {
    {Channel::stable, "WebView2 Runtime", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {Channel::beta, "Beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {Channel::dev, "Dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {Channel::canary, "Canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
};

const ChannelFacts& channel_facts(Channel channel) {
  const auto* found =
      std::find_if(std::begin(channels), std::end(channels),
                   [channel](const ChannelFacts& c) { return c.channel == channel; });
  // Fallback for a value outside the enum: empty name and empty client id.
  static constexpr ChannelFacts none{Channel::stable, "", ""};
  return found != std::end(channels) ? *found : none;
}

}  // namespace

std::string_view channel_name(Channel channel) { return channel_facts(channel).name; }

std::string_view client_id(Channel channel) { return channel_facts(channel).client_id; }

std::vector<Channel> search_order(const Overrides& overrides) {
  std::vector<Channel> wanted;
  // A blank or whitespace-only variable counts as unset, so every channel takes part.
  if (overrides.release_channels && !trim(*overrides.release_channels).empty()) {
    std::string_view list = *overrides.release_channels;
    for (;;) {
      const std::size_t comma = list.find(',');
      const std::string_view entry = trim(list.substr(0, comma));
      Channel channel = Channel::stable;  // the loader reads an unknown entry as Stable
      // Example: "2, 5, x" gives dev, stable, stable; the duplicate check keeps {dev, stable}, and
      // the sort below makes it stable, dev.
      if (entry.size() == 1 && entry[0] >= '0' && entry[0] <= '3') {
        channel = static_cast<Channel>(entry[0] - '0');
      }
      if (std::find(wanted.begin(), wanted.end(), channel) == wanted.end()) {
        wanted.push_back(channel);
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  } else {
    wanted.assign(std::begin(all_channels), std::end(all_channels));
  }
  // The order is always by stability; the list only says which channels take part.
  std::sort(wanted.begin(), wanted.end());
  // A non-blank search kind decides alone, even when it is "0"; the preference variable is read
  // only when the search kind is unset or blank.
  const bool least_stable_first =
      overrides.channel_search_kind && !trim(*overrides.channel_search_kind).empty()
          ? set_to(overrides.channel_search_kind, "1")
          : set_to(overrides.channel_preference, "1");
  if (least_stable_first) std::reverse(wanted.begin(), wanted.end());
  return wanted;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a).value_or(std::array<std::uint32_t, 4>{});
  const auto right = parse_version(b).value_or(std::array<std::uint32_t, 4>{});
  if (left < right) return -1;
  return left == right ? 0 : 1;
}

bool usable_version(std::string_view version) {
  return parse_version(version) && compare_versions(version, minimum_version) >= 0;
}

std::string client_dll_path(std::string_view folder, std::string_view architecture) {
  return join(folder, "EBWebView\\" + std::string(architecture) + "\\EmbeddedBrowserWebView.dll");
}

Result<Runtime> choose_runtime(const Overrides& overrides,
                               const std::vector<Registration>& registrations,
                               const Machine& machine) {
  // Without a file_exists callback every check fails: a named folder returns the error and no
  // registration is taken.
  const bool exists_known = static_cast<bool>(machine.file_exists);
  auto has_file = [&](const std::string& path) {
    return exists_known && machine.file_exists(path);
  };
  Runtime runtime;
  // An empty override falls back to the program's default folder, like an unset one.
  runtime.user_data_folder = overrides.user_data_folder && !overrides.user_data_folder->empty()
                                 ? *overrides.user_data_folder
                                 : machine.default_user_data_folder;

  if (overrides.browser_folder && !overrides.browser_folder->empty()) {
    const std::string& named = *overrides.browser_folder;
    // Example: "rt" with exe_folder "C:\app" becomes "C:\app\rt".
    runtime.folder = is_absolute(named) ? named : join(machine.exe_folder, named);
    runtime.client_dll = client_dll_path(runtime.folder, machine.architecture);
    runtime.named_folder = true;
    // A named folder is never silently replaced by another runtime.
    if (!has_file(runtime.client_dll)) {
      return Error{"no WebView2 runtime in " + runtime.folder + " (named by " +
                   std::string(browser_folder_variable) + ")"};
    }
    return runtime;
  }

  for (Channel channel : search_order(overrides)) {
    // The channel is the outer loop, so a per-machine Stable is taken before a per-user Beta when
    // Stable comes first in the search order.
    for (Scope scope : {Scope::per_user, Scope::per_machine}) {
      for (const Registration& entry : registrations) {
        if (entry.channel != channel || entry.scope != scope) continue;
        // Among entries with the same channel and scope, the first one in the vector that passes
        // these checks is taken.
        if (!usable_version(entry.version) || entry.folder.empty()) continue;
        const std::string dll = client_dll_path(entry.folder, machine.architecture);
        // EdgeUpdate can keep a registration after the files are gone.
        if (!has_file(dll)) continue;
        runtime.folder = entry.folder;
        runtime.client_dll = dll;
        runtime.version = entry.version;
        runtime.channel = channel;
        runtime.scope = scope;
        return runtime;
      }
    }
  }
  return Error{"the Microsoft Edge WebView2 Runtime is not installed"};
}

}  // namespace larkspan::host::webview2
