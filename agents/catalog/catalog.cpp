#include "agents/catalog/catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

namespace larkspan::agents {
namespace {

using platform::OsKind;
using platform::Platform;

enum class Kind { command_line, desktop };
enum class Base { local_app_data, home, absolute };

struct Candidate {
  Base base;
  std::string_view path;
};

struct Row {
  std::string_view id;
  std::string_view display_name;
  Kind kind;
  std::string_view config;   // relative to the home folder
  std::string_view program;  // PATH name of a command-line agent
};

constexpr std::array<Row, 6> rows{{
    {"codex-cli", "Codex CLI", Kind::command_line, ".codex/config.toml", "codex"},
    {"codex-desktop", "Codex Desktop", Kind::desktop, ".codex/config.toml", ""},
    {"claude-cli", "Claude Code", Kind::command_line, ".claude/settings.json", "claude"},
    {"claude-desktop", "Claude Desktop", Kind::desktop, ".claude/settings.json", ""},
    {"gemini-cli", "Gemini CLI", Kind::command_line, ".gemini/settings.json", "gemini"},
    {"kimi-cli", "Kimi Code", Kind::command_line, ".kimi/config.toml", "kimi"},
}};

constexpr std::array<Candidate, 4> windows_codex{{
    {Base::local_app_data, "Programs/Codex/Codex.exe"},
    {Base::local_app_data, "Programs/codex/Codex.exe"},
    {Base::local_app_data, "Microsoft/WindowsApps/Codex.exe"},
    {Base::local_app_data, "OpenAI/Codex/Codex.exe"},
}};
constexpr std::array<Candidate, 3> windows_claude{{
    {Base::local_app_data, "Programs/Claude/Claude.exe"},
    {Base::local_app_data, "AnthropicClaude/claude.exe"},
    {Base::local_app_data, "Programs/claude-desktop/Claude.exe"},
}};

// Where the Linux builds of the desktop apps usually land: per-user first, then system-wide.
constexpr std::array<Candidate, 4> linux_codex{{
    {Base::home, "Applications/Codex.AppImage"},
    {Base::home, ".local/bin/codex-desktop"},
    {Base::absolute, "/opt/Codex/codex"},
    {Base::absolute, "/usr/bin/codex-desktop"},
}};
constexpr std::array<Candidate, 4> linux_claude{{
    {Base::home, "Applications/Claude.AppImage"},
    {Base::home, ".local/bin/claude-desktop"},
    {Base::absolute, "/opt/Claude/claude-desktop"},
    {Base::absolute, "/usr/bin/claude-desktop"},
}};

const Row* find_row(std::string_view agent_id) {
  std::string_view id = catalog_id(agent_id);
  auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
  return found == rows.end() ? nullptr : &*found;
}

std::span<const Candidate> desktop_candidates(OsKind os, std::string_view id) {
  bool windows = os == OsKind::windows;
  if (id == "codex-desktop")
    return windows ? std::span<const Candidate>(windows_codex) : linux_codex;
  if (id == "claude-desktop") {
    return windows ? std::span<const Candidate>(windows_claude) : linux_claude;
  }
  return {};
}

std::string candidate_path(Platform& os, const Candidate& candidate, const std::string& home,
                           const std::string& local_app_data) {
  switch (candidate.base) {
    case Base::local_app_data:
      return os.join(local_app_data, candidate.path);
    case Base::home:
      return os.join(home, candidate.path);
    case Base::absolute:
      break;
  }
  return std::string(candidate.path);
}

std::string claude_cli_fallback(OsKind os) {
  return os == OsKind::windows ? ".local/bin/claude.exe" : ".local/bin/claude";
}

bool is_absolute(OsKind os, std::string_view path) {
  if (os != OsKind::windows) return path.starts_with('/');
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with("\\\\");
}

}  // namespace

std::string_view catalog_id(std::string_view agent_id) {
  return agent_id == "kimi-code" ? std::string_view("kimi-cli") : agent_id;
}

bool is_plain_name(std::string_view agent_id) {
  if (agent_id.empty() || agent_id.size() > 64 || agent_id.front() == '.') return false;
  return std::all_of(agent_id.begin(), agent_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

AgentPaths resolve_agent_paths(Platform& os, std::string_view agent_id) {
  const std::string home = os.home_dir();
  const std::string local_app_data = os.local_app_data_dir();
  AgentPaths paths;
  const Row* row = find_row(agent_id);
  if (row == nullptr) {
    paths.config_path = os.join(home, "." + std::string(agent_id) + "/config");
    paths.on_disk = is_plain_name(agent_id);
    if (paths.on_disk) paths.executable_path = os.find_on_path(agent_id);
    return paths;
  }

  paths.config_path = row->id == "kimi-cli" ? kimi_config_path(os) : os.join(home, row->config);
  paths.is_desktop = row->kind == Kind::desktop;
  if (paths.is_desktop) {
    for (const auto& candidate : desktop_candidates(os.kind(), row->id)) {
      std::string path = candidate_path(os, candidate, home, local_app_data);
      if (os.exists(path)) {
        paths.executable_path = std::move(path);
        break;
      }
    }
    return paths;
  }

  paths.executable_path = os.find_on_path(row->program);
  if (!paths.executable_path && row->id == "claude-cli") {
    std::string fallback = os.join(home, claude_cli_fallback(os.kind()));
    if (os.exists(fallback)) paths.executable_path = std::move(fallback);
  }
  return paths;
}

bool is_catalog_id(std::string_view agent_id) { return find_row(agent_id) != nullptr; }

std::string kimi_config_path(Platform& os) {
  const std::string home = os.home_dir();
  std::string share = os.environment_variable("KIMI_SHARE_DIR").value_or("");
  // Kimi expands a leading "~" like a shell; a relative folder would depend on where it starts.
  if (share == "~") {
    share = home;
  } else if (share.starts_with("~/") ||
             (os.kind() == OsKind::windows && share.starts_with("~\\"))) {
    share = os.join(home, share.substr(2));
  }
  if (share.empty() || !is_absolute(os.kind(), share)) return os.join(home, ".kimi/config.toml");
  return os.join(share, "config.toml");
}

std::string display_name(std::string_view agent_id) {
  const Row* row = find_row(agent_id);
  return std::string(row == nullptr ? agent_id : row->display_name);
}

std::string download_page(const Settings& settings, std::string_view agent_id) {
  std::string_view id = catalog_id(agent_id);
  if (id == "kimi-cli") return settings.kimi_home_url;
  if (id == "codex-cli" || id == "codex-desktop") return settings.codex_page_url;
  if (id == "claude-cli" || id == "claude-desktop") return settings.claude_download_url;
  if (id == "gemini-cli") return settings.gemini_repo_url;
  return settings.service_site_url + "/download";
}

std::vector<std::string> codex_desktop_candidates(Platform& os) {
  const std::string home = os.home_dir();
  const std::string local_app_data = os.local_app_data_dir();
  std::vector<std::string> out;
  for (const auto& candidate : desktop_candidates(os.kind(), "codex-desktop")) {
    out.push_back(candidate_path(os, candidate, home, local_app_data));
  }
  return out;
}

std::span<const std::string_view> catalog_ids() {
  static constexpr auto ids = [] {
    std::array<std::string_view, rows.size()> out{};
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i].id;
    return out;
  }();
  return ids;
}

std::vector<ProgramPlace> program_places(Platform& os, std::string_view agent_id) {
  std::vector<ProgramPlace> places;
  const Row* row = find_row(agent_id);
  if (row == nullptr) return places;
  const std::string home = os.home_dir();
  if (row->kind == Kind::desktop) {
    const std::string local_app_data = os.local_app_data_dir();
    for (const auto& candidate : desktop_candidates(os.kind(), row->id)) {
      auto parts = os.split(candidate_path(os, candidate, home, local_app_data));
      places.push_back({std::move(parts.folder), std::move(parts.name), false});
    }
    return places;
  }
  // The folders as find_on_path walks them; Windows tries each executable extension.
  const bool windows = os.kind() == OsKind::windows;
  const std::string path = os.environment_variable("PATH").value_or("");
  std::string_view list = path;
  while (!list.empty()) {
    const std::size_t end = list.find(windows ? ';' : ':');
    std::string_view folder = list.substr(0, end);
    if (windows && folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!folder.empty())
      places.push_back({std::string(folder), std::string(row->program), windows});
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  if (row->id == "claude-cli") {
    auto parts = os.split(os.join(home, claude_cli_fallback(os.kind())));
    places.push_back({std::move(parts.folder), std::move(parts.name), false});
  }
  return places;
}

std::vector<std::string> codex_desktop_processes(Platform& os) {
  if (os.kind() == OsKind::windows) return {"Codex.exe"};
  return codex_desktop_candidates(os);
}

}  // namespace larkspan::agents
