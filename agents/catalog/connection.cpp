/*
 * Answers questions about an agent's connection files from its ConnectionSpec. The spec is found
 * through the catalog, and a file's rules are matched by file name, with the main file as
 * fallback. Detection relies on each file's marks and service_address hook, restore on its ours
 * keys and the connection's stored_key. holds_our_values compares the current text with the
 * recorded snapshot through a salted hash.
 */
#include "agents/catalog/connection.h"

#include "agents/catalog/catalog.h"

namespace larkspan::agents {
namespace {

// The rules of the connection's file that `path` names, by its name; a name the connection
// does not know takes the main file's (a file recorded under another name, such as a link's
// target).
const ConnectionFileSpec* file_spec(std::string_view agent_id, std::string_view path) {
  const ConnectionSpec* connection = connection_of(agent_id);
  if (connection == nullptr || connection->files.empty()) return nullptr;
  const std::string_view name = file_name(path);
  for (const auto& file : connection->files) {
    // Only final names are compared, so the same file name in different folders maps to the same
    // rules; the first match in list order wins.
    if (file_name(file.path) == name) return &file;
  }
  return &connection->files.front();
}

}  // namespace

const ConnectionSpec* connection_of(std::string_view agent_id) {
  const AgentSpec* spec = agent_spec(agent_id);
  return spec == nullptr ? nullptr : spec->connection;
}

std::vector<std::string> connection_files(platform::Platform& os, std::string_view agent_id) {
  std::vector<std::string> files;
  if (const ConnectionSpec* connection = connection_of(agent_id)) {
    for (const auto& file : connection->files) files.push_back(connection_file_path(os, file));
  }
  return files;
}

std::string_view connection_group(std::string_view agent_id) {
  const ConnectionSpec* connection = connection_of(agent_id);
  return connection == nullptr ? std::string_view() : connection->group;
}

bool tells_connection(std::string_view agent_id, std::string_view path) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  // A file whose rules have no marks cannot tell a connection on its own.
  return file != nullptr && !file->marks.empty();
}

std::vector<std::vector<std::string>> larkspan_keys(std::string_view agent_id,
                                                    std::string_view path) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  return file == nullptr ? std::vector<std::vector<std::string>>() : file->ours;
}

bool holds_larkspan_connection(std::string_view agent_id, std::string_view path,
                               std::string_view text, std::string_view service_root) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  return file != nullptr && has_mark(format_of(file->path), text, file->marks, service_root);
}

bool holds_our_values(std::string_view agent_id, std::string_view path, std::string_view text,
                      const Written& written, const std::vector<KeyPath>& ours,
                      std::string_view users, const Hasher& hash) {
  // Without a recorded snapshot there is nothing to compare against, so nothing counts as ours.
  if (!written.snapshot) return false;
  const DocumentFormat format = format_of(path);
  auto now = parse_document(format, text);
  if (!now) return false;
  // Empty or unparsable user text gives no user tree, so any value that matches the snapshot
  // counts.
  const auto own = parse_document(format, users);
  // Recorded keys take precedence; an empty list falls back to the file spec's ours.
  const std::vector<KeyPath> keys = ours.empty() ? larkspan_keys(agent_id, path) : ours;
  return std::any_of(keys.begin(), keys.end(), [&](const KeyPath& key) {
    const Tree* value = tree_at(*now, key);
    // The key must exist now and match the snapshot's value under this salt and hasher.
    if (value == nullptr ||
        !same_as_snapshot(tree_at(*written.snapshot, key), value, written.salt, hash)) {
      return false;
    }
    const Tree* theirs = own ? tree_at(*own, key) : nullptr;
    // A matching value counts only when the user had nothing at that key or had something
    // different.
    return theirs == nullptr || !(*theirs == *value);
  });
}

std::optional<std::string> configured_base_url(std::string_view agent_id, std::string_view path,
                                               std::string_view text) {
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  // The file must also carry marks, so only a file that names its service reports a base URL.
  if (file == nullptr || file->marks.empty() || file->service_address == nullptr) {
    return std::nullopt;
  }
  return file->service_address(text);
}

std::optional<std::vector<std::string>> key_field(std::string_view agent_id,
                                                  std::string_view path) {
  const ConnectionSpec* connection = connection_of(agent_id);
  const ConnectionFileSpec* file = file_spec(agent_id, path);
  // Only the file spec that stored_key points to has a key field, and an out-of-range index gives
  // none. Unknown names fall back to the main file, so they get its field when stored_key.file is
  // 0.
  if (connection == nullptr || file == nullptr ||
      connection->stored_key.file >= connection->files.size() ||
      file != &connection->files[connection->stored_key.file]) {
    return std::nullopt;
  }
  return connection->stored_key.key;
}

Result<std::string> read_agent_file(platform::Platform& os, const std::string& path) {
  // Reads at most max_agent_file_bytes (16 MiB) through the platform.
  return os.read_small_file(path, max_agent_file_bytes);
}

}  // namespace larkspan::agents
