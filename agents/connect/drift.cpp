#include "agents/connect/drift.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"
#include "agents/catalog/settings.h"
#include "agents/connect/backup.h"
#include "agents/connect/record.h"
#include "agents/connect/restore.h"
#include "agents/formats/document.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/merge.h"
#include "agents/formats/settings_parse.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::Platform;

// One file of the connection: where its record entry is, and what it holds now.
struct SeenFile {
  std::string path;  // as the agent reads it
  ManagedFile* managed = nullptr;
  std::optional<std::string> text;
};

// The record entry of `path`, looked up as a disconnect does: by where the file lies, by the
// link the agent reads it through, or by an older record's own key.
ManagedFile* entry_of(Platform& os, ManagedState& state, const std::string& path) {
  auto place = place_of(os, path);
  if (!place) return nullptr;
  if (ManagedFile* managed = state.find(place->real)) return managed;
  if (auto [key, managed] = state.find_link(place->link_location); managed != nullptr) {
    return managed;
  }
  return state.find(path);
}

std::vector<SeenFile> found_files(Platform& os, ManagedState& state, std::string_view agent_id) {
  std::vector<SeenFile> found;
  for (const auto& path : connection_files(os, agent_id)) {
    auto text = read_agent_file(os, path);
    found.push_back({path, entry_of(os, state, path),
                     text ? std::optional<std::string>(std::move(*text)) : std::nullopt});
  }
  return found;
}

// The host of a URL, when it is a plain one: what the row may show.
std::string host_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  const bool plain =
      !rest.empty() && rest.size() <= 253 && std::all_of(rest.begin(), rest.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' ||
               c == ']' || c == ':';
      });
  std::string host(plain ? rest : std::string_view());
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

bool sends_to(std::string_view agent_id, const SeenFile& file, std::string_view root,
              const std::vector<std::string>& roots) {
  if (!file.text) return false;
  auto url = configured_base_url(agent_id, file.path, *file.text);
  if (!url) return false;
  const std::string reached = api_root(*url);
  return (!root.empty() && reached == root) ||
         std::find(roots.begin(), roots.end(), reached) != roots.end();
}

// The text at `field` of the document, when it is one.
std::optional<std::string> string_at(const SeenFile& file, const KeyPath& field) {
  if (!file.text || field.empty()) return std::nullopt;
  switch (format_of(file.path)) {
    case DocumentFormat::dotenv:
      return field.size() == 1 ? dotenv_value(*file.text, field[0]) : std::nullopt;
    case DocumentFormat::toml: {
      auto document = parse_toml(*file.text);
      const toml::value* table = document ? &*document : nullptr;
      for (std::size_t i = 0; table != nullptr && i + 1 < field.size(); ++i) {
        table = toml_child(*table, field[i]);
      }
      return table ? toml_string_at(*table, field.back()) : std::nullopt;
    }
    case DocumentFormat::json: {
      auto settings = parse_settings_json(*file.text);
      const json* node = settings ? &*settings : nullptr;
      for (const auto& key : field) {
        if (node == nullptr || !node->is_object()) return std::nullopt;
        auto member = node->find(key);
        node = member == node->end() ? nullptr : &*member;
      }
      return node != nullptr && node->is_string() ? std::optional(node->get<std::string>())
                                                  : std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether the file holds the key this program last wrote to it, by the salted hash kept of it.
bool holds_written_key(Platform& os, const SeenFile& file, const KeyPath& field,
                       const std::string& written_key, const std::string& salt) {
  if (written_key.empty() || !file.text) return false;
  auto now = parse_document(format_of(file.path), *file.text);
  const Tree* value = now ? tree_at(*now, field) : nullptr;
  return value != nullptr && !value->is_object && os.sha256_hex(salt + value->value) == written_key;
}

std::optional<Drift> changed_outside(Platform& os, std::string_view agent_id,
                                     const std::vector<SeenFile>& files, std::string_view root) {
  std::string service;
  bool elsewhere = false;
  bool other_key = false;
  for (const SeenFile& file : files) {
    if (file.managed == nullptr || !file.managed->original) continue;
    if (tells_connection(agent_id, file.path) &&
        !sends_to(agent_id, file, root, file.managed->roots)) {
      elsewhere = true;
      auto url = file.text ? configured_base_url(agent_id, file.path, *file.text) : std::nullopt;
      if (url) service = host_of(*url);
    }
    // Another key in the field this program wrote its own to.
    auto field = key_field(agent_id, file.path);
    if (field && !file.managed->written_key.empty() &&
        !holds_written_key(os, file, *field, file.managed->written_key,
                           file.managed->output.salt)) {
      other_key = true;
    }
  }
  if (!elsewhere && !other_key) return std::nullopt;
  return Drift{.kind = Drift::Kind::changed_outside,
               .service = service,
               .other_key = !elsewhere,
               .file = {}};
}

// Whether the user's own version, from before this program took the file over, named the
// service itself (a connection made by hand): then its address in the file is the user's.
bool users_own_sends_there(Platform& os, std::string_view agent_id, const SeenFile& file,
                           const Released& released, std::string_view root) {
  if (!released.original.existed) return false;
  auto bytes = read_agent_file(os, released.original.backup);
  if (!bytes || os.sha256_hex(*bytes) != released.original.sha256) return false;
  const SeenFile own{file.path, nullptr, std::move(*bytes)};
  return sends_to(agent_id, own, root, released.roots);
}

std::optional<Drift> written_back(Platform& os, std::string_view agent_id,
                                  const std::vector<SeenFile>& files,
                                  std::string_view current_api_key, std::string_view root) {
  for (const SeenFile& file : files) {
    if (file.managed == nullptr || file.managed->original || !file.managed->released) continue;
    const Released& released = *file.managed->released;
    bool back = tells_connection(agent_id, file.path) &&
                sends_to(agent_id, file, root, released.roots) &&
                !users_own_sends_there(os, agent_id, file, released, root);
    if (auto field = key_field(agent_id, file.path); field && !back) {
      auto key = string_at(file, *field);
      back = (key && !current_api_key.empty() && *key == current_api_key) ||
             holds_written_key(os, file, *field, released.written_key, released.output.salt);
    }
    if (back) {
      return Drift{
          .kind = Drift::Kind::written_back, .service = {}, .other_key = false, .file = file.path};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Drift> connection_drift(Platform& os, std::string_view agent_id,
                                      std::string_view current_api_key,
                                      std::string_view service_root) {
  // Without a record nothing was ever connected here; and detection creates no file.
  if (connection_files(os, agent_id).empty() || !os.exists(managed_state_path(os))) {
    return std::nullopt;
  }
  auto state = ManagedState::open(os);
  if (!state) return std::nullopt;
  const auto files = found_files(os, *state, agent_id);
  const bool connected = std::any_of(files.begin(), files.end(), [](const SeenFile& file) {
    return file.managed != nullptr && file.managed->original.has_value();
  });
  if (connected) return changed_outside(os, agent_id, files, service_root);
  return written_back(os, agent_id, files, current_api_key, service_root);
}

json drift_json(const Drift& drift) {
  if (drift.kind == Drift::Kind::written_back) {
    return json{{"file", drift.file}, {"kind", "writtenBack"}};
  }
  return json{
      {"kind", "changedOutside"}, {"otherKey", drift.other_key}, {"service", drift.service}};
}

Result<json> keep_their_change(Platform& os, std::string_view agent_id) {
  if (connection_files(os, agent_id).empty()) {
    return Error{"unsupported agent: " + std::string(agent_id)};
  }
  auto state = ManagedState::open(os);
  if (!state) return state.error();
  const auto held = [](const ManagedFile& managed) {
    return managed.original || managed.original_unknown;
  };
  std::size_t released = 0;
  // The files of the connection, and those of it the record keeps elsewhere (another
  // KIMI_SHARE_DIR, another spelling of the home folder), as a disconnect finds them.
  for (const auto& path : connection_files(os, agent_id)) {
    ManagedFile* managed = entry_of(os, *state, path);
    if (managed == nullptr || !held(*managed)) continue;
    release(*managed);
    ++released;
  }
  const std::string_view group = connection_group(agent_id);
  for (auto& [key, managed] : state->files()) {
    if (managed.group != group || !held(managed)) continue;
    release(managed);
    ++released;
  }
  if (auto saved = state->save(); !saved) return saved.error();
  return json{{"released", released}};
}

Result<json> remove_written_back(Platform& os, std::string_view agent_id,
                                 std::string_view current_api_key, std::string_view service_root) {
  if (connection_files(os, agent_id).empty()) {
    return Error{"unsupported agent: " + std::string(agent_id)};
  }
  {
    auto state = ManagedState::open(os);
    if (!state) return state.error();
    const auto files = found_files(os, *state, agent_id);
    if (!written_back(os, agent_id, files, current_api_key, service_root)) {
      return Error{"Larkspan's connection is not in " + display_name(agent_id) + "'s files"};
    }
    // The record holds the files as it did before the disconnect, which then runs again: each
    // file gets the user's own version back plus what changed since this program wrote it.
    for (const SeenFile& file : files) {
      if (file.managed == nullptr || file.managed->original || !file.managed->released) continue;
      Released released = std::move(*file.managed->released);
      file.managed->released.reset();
      file.managed->original = std::move(released.original);
      file.managed->output = std::move(released.output);
      file.managed->ours = std::move(released.ours);
      file.managed->roots = std::move(released.roots);
      file.managed->written_key = std::move(released.written_key);
    }
    if (auto saved = state->save(); !saved) return saved.error();
  }
  return restore(os, agent_id, service_root);
}

}  // namespace larkspan::agents
