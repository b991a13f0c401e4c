#include "agents/tries/process.h"

#include <algorithm>
#include <cctype>

#include "agents/catalog/agents/registry.h"
#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"

namespace larkspan::agents {
namespace {

using platform::OsKind;

bool is_separator(OsKind kind, char c) {
  return c == '/' || (kind == OsKind::windows && c == '\\');
}

char separator(OsKind kind) { return kind == OsKind::windows ? '\\' : '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "scheme:" with a scheme of two characters or more (one letter and a colon is a drive).
bool has_uri_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2 || !is_drive_letter(text[0])) return false;
  return std::all_of(
      text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return is_drive_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      });
}

// A local absolute path in this OS's form; refuses what another program could read as a URI,
// a network share, a device or an option.
bool is_local_absolute(OsKind kind, std::string_view path) {
  if (path.empty() || path.front() == '-' || has_uri_scheme(path)) return false;
  if (std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
      })) {
    return false;
  }
  if (path.size() >= 2 && is_separator(kind, path[0]) && is_separator(kind, path[1])) return false;
  if (kind != OsKind::windows) return path.front() == '/';
  // "C:\\..." only; any other colon would name an alternate data stream.
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' &&
         is_separator(kind, path[2]) && path.find(':', 2) == std::string_view::npos;
}

// Removes "." and ".." parts and repeated separators; never climbs above the root.
std::string lexically_normal(OsKind kind, std::string_view path) {
  std::string root;
  if (kind == OsKind::windows && path.size() >= 2 && path[1] == ':') {
    root = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !is_separator(kind, path[end])) ++end;
    const std::string_view part = path.substr(0, end);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    path.remove_prefix(end == path.size() ? end : end + 1);
  }
  std::string out = root;
  for (const auto part : parts) out.append(1, separator(kind)).append(part);
  if (out == root) out += separator(kind);
  return out;
}

// Links resolved, then "..": the resolved folder part holds no link, so ".." after it is
// plain text (Windows resolves ".." by text anyway).
std::optional<std::string> canonical(platform::Platform& os, const std::string& path) {
  auto resolved = os.resolve_links(path);
  if (!resolved) return std::nullopt;
  return lexically_normal(os.kind(), *resolved);
}

char fold_case(OsKind kind, char c) {
  if (kind != OsKind::windows || c < 'A' || c > 'Z') return c;
  return static_cast<char>(c - 'A' + 'a');
}

bool is_inside(OsKind kind, std::string_view path, std::string_view folder) {
  if (path.size() < folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (fold_case(kind, path[i]) != fold_case(kind, folder[i])) return false;
  }
  return path.size() == folder.size() || is_separator(kind, folder.back()) ||
         is_separator(kind, path[folder.size()]);
}

}  // namespace

bool is_web_url(std::string_view url) {
  auto has_scheme = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
  };
  if (!has_scheme("http://") && !has_scheme("https://")) return false;
  // Control characters and blanks never belong in a URL handed to another program.
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

void launch_agent(platform::Platform& os, std::string_view agent_id) {
  // Any other id would start whatever program of that name PATH offers.
  if (!is_catalog_id(agent_id)) return;
  const AgentPaths paths = resolve_agent_paths(os, agent_id);
  if (paths.on_disk && paths.executable_path) (void)os.start_detached({*paths.executable_path});
}

void quit_agents(platform::Platform& os) { os.terminate_processes(quit_targets(os)); }

void open_web_url(platform::Platform& os, std::string_view url) {
  if (is_web_url(url)) os.open_url(std::string(url));
}

void open_download_page(platform::Platform& os, const Settings& settings,
                        std::string_view agent_id) {
  open_web_url(os, download_page(settings, agent_id));
}

std::vector<std::string> agent_config_folders(platform::Platform& os) {
  // A folder linked to somewhere outside the home (`~/.gemini` to `/`) would open up that place:
  // only a folder that stays inside the home, below it, is one.
  const auto home = canonical(os, os.home_dir());
  if (!home || !is_local_absolute(os.kind(), *home)) return {};
  std::vector<std::string> candidates;
  std::vector<const ConnectionSpec*> connections;
  for (const AgentSpec* spec : agent_specs()) {
    if (spec->connection == nullptr ||
        std::find(connections.begin(), connections.end(), spec->connection) != connections.end()) {
      continue;
    }
    connections.push_back(spec->connection);
    for (const auto& file : connection_files(os, spec->id)) {
      candidates.push_back(os.split(file).folder);
    }
  }
  // An agent that keeps its files where a variable points, when it is set.
  for (const ConnectionSpec* connection : connections) {
    for (const auto& file : connection->files) {
      if (file.folder_variable.empty()) continue;
      if (auto folder = os.environment_variable(file.folder_variable)) {
        candidates.push_back(*folder);
      }
    }
  }

  std::vector<std::string> folders;
  for (const auto& candidate : candidates) {
    if (!is_local_absolute(os.kind(), candidate) || !os.exists(candidate)) continue;
    auto folder = canonical(os, candidate);
    if (!folder || !is_inside(os.kind(), *folder, *home) || is_inside(os.kind(), *home, *folder)) {
      continue;
    }
    if (std::find(folders.begin(), folders.end(), *folder) == folders.end()) {
      folders.push_back(std::move(*folder));
    }
  }
  return folders;
}

std::optional<std::string> openable_path(platform::Platform& os, std::string_view path) {
  const OsKind kind = os.kind();
  if (!is_local_absolute(kind, path)) return std::nullopt;
  const std::string given(path);
  if (!os.exists(given)) return std::nullopt;
  auto resolved = canonical(os, given);
  if (!resolved || !is_local_absolute(kind, *resolved)) return std::nullopt;
  // Folders only: a file handed to the system opener would run with its default handler (a
  // .desktop file, a script). For a file, the folder that holds it opens.
  if (!os.list_directory(*resolved)) resolved = os.split(*resolved).folder;
  for (const auto& folder : agent_config_folders(os)) {
    if (is_inside(kind, *resolved, folder)) return resolved;
  }
  return std::nullopt;
}

void open_folder(platform::Platform& os, const std::string& path) {
  if (auto openable = openable_path(os, path)) os.open_folder(*openable);
}

}  // namespace larkspan::agents
