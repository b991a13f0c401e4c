/*
 * Finds where an agent's files live and reads values and connection marks from their texts in
 * JSON, TOML or dotenv form. Lookup parses a text once, and value_in and has_mark each build one
 * and query key paths against it. place_paths and connection_file_path turn catalog places into
 * real paths for the running OS, and an environment variable can move a connection file's folder.
 */
#include "agents/catalog/agent_spec.h"

#include <cctype>

#include <toml.hpp>

#include "agents/catalog/settings.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/settings_parse.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

// A text read once in its format, for looking up several keys.
class Lookup {
 public:
  // Only a view of the text is kept, and dotenv lookups read it on every call, so the text must
  // outlive the Lookup. When parsing yields nothing, every lookup in that format gives none.
  Lookup(DocumentFormat format, std::string_view text) : format_(format), text_(text) {
    if (format == DocumentFormat::json) {
      json_ = parse_settings_json(text);
    } else if (format == DocumentFormat::toml) {
      toml_ = parse_toml(text);
    }
  }

  // What stands at `key`: none when nothing does; a string's text, or none inside for
  // anything else.
  std::optional<std::optional<std::string>> at(const KeyPath& key) const {
    // An empty path gives none rather than the whole document.
    if (key.empty()) return std::nullopt;
    switch (format_) {
      case DocumentFormat::json:
        return json_ ? json_at(*json_, key) : std::nullopt;
      case DocumentFormat::toml:
        return toml_ ? toml_at(*toml_, key) : std::nullopt;
      case DocumentFormat::dotenv: {
        // Dotenv is flat, so only a one-part path can name a value.
        if (key.size() != 1) return std::nullopt;
        auto value = dotenv_value(text_, key.front());
        if (!value) return std::nullopt;
        return std::optional<std::string>(std::move(*value));
      }
    }
    // Reached only when the format holds a value outside the enum.
    return std::nullopt;
  }

 private:
  static std::optional<std::optional<std::string>> json_at(const json& document,
                                                           const KeyPath& key) {
    const json* value = &document;
    for (const auto& part : key) {
      if (!value->is_object()) return std::nullopt;
      auto found = value->find(part);
      if (found == value->end()) return std::nullopt;
      value = &*found;
    }
    // The key exists but holds something other than a string, such as a number or a table:
    // present, with no text inside.
    if (!value->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(value->get<std::string>());
  }

  static std::optional<std::optional<std::string>> toml_at(const toml::value& document,
                                                           const KeyPath& key) {
    const toml::value* value = &document;
    for (const auto& part : key) {
      value = toml_child(*value, part);
      if (value == nullptr) return std::nullopt;
    }
    if (!value->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(value->as_string().str);
  }

  DocumentFormat format_;
  std::string_view text_;
  std::optional<json> json_;
  std::optional<toml::value> toml_;
};

bool is_absolute(platform::OsKind os, std::string_view path) {
  // On Windows, a drive letter with a separator ("C:\x" or "C:/x") or a leading "\\" counts; "C:x"
  // is relative to that drive's current folder and does not.
  if (os != platform::OsKind::windows) return path.starts_with('/');
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with("\\\\");
}

std::string path_from(platform::Platform& os, const Place& place, const std::string& home,
                      const std::string& local_app_data) {
  switch (place.base) {
    case Place::Base::local_app_data:
      return os.join(local_app_data, place.path);
    case Place::Base::home:
      return os.join(home, place.path);
    // An absolute place is used exactly as written.
    case Place::Base::absolute:
      break;
  }
  return std::string(place.path);
}

}  // namespace

std::string_view file_name(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> place_paths(platform::Platform& os, const Places& places) {
  const std::string home = os.home_dir();
  const std::string local_app_data = os.local_app_data_dir();
  std::vector<std::string> paths;
  for (const Place& place :
       os.kind() == platform::OsKind::windows ? places.windows : places.other) {
    paths.push_back(path_from(os, place, home, local_app_data));
  }
  return paths;
}

std::string connection_file_path(platform::Platform& os, const ConnectionFileSpec& file) {
  const std::string home = os.home_dir();
  // Without a folder variable the path is taken relative to the home folder.
  if (file.folder_variable.empty()) return os.join(home, file.path);
  std::string folder = os.environment_variable(file.folder_variable).value_or("");
  // Agents expand a leading "~" like a shell; a relative folder would depend on where they start.
  if (folder == "~") {
    folder = home;
  } else if (folder.starts_with("~/") ||
             (os.kind() == platform::OsKind::windows && folder.starts_with("~\\"))) {
    folder = os.join(home, folder.substr(2));
  }
  // An unset, empty or relative folder falls back to the home path. Otherwise only the file's own
  // name is joined to the folder: for example, folder "/srv/agent" and path ".agent/config.toml"
  // give "/srv/agent/config.toml".
  if (folder.empty() || !is_absolute(os.kind(), folder)) return os.join(home, file.path);
  return os.join(folder, file_name(file.path));
}

std::optional<std::string> value_in(const ConnectionSpec& connection, const FileTexts& texts,
                                    const ValueAt& at) {
  // An index past the connection's files or the texts, or a file whose text was not read, gives
  // none.
  if (at.key.empty() || at.file >= connection.files.size() || at.file >= texts.size() ||
      !texts[at.file]) {
    return std::nullopt;
  }
  auto found = Lookup(format_of(connection.files[at.file].path), *texts[at.file]).at(at.key);
  // Both "absent" and "present but not a string" come out as none here.
  return found ? *found : std::nullopt;
}

bool has_mark(DocumentFormat format, std::string_view text,
              const std::vector<ConnectionMark>& marks, std::string_view service_root) {
  if (marks.empty()) return false;
  const Lookup lookup(format, text);
  // The first mark that matches decides. A "present" mark matches even when the value is not a
  // string.
  for (const auto& mark : marks) {
    auto found = lookup.at(mark.key);
    if (!found) continue;
    switch (mark.test) {
      case ConnectionMark::Test::present:
        return true;
      case ConnectionMark::Test::equals:
        if (*found == mark.value) return true;
        break;
      case ConnectionMark::Test::names_service:
        // Needs a string value and a known service root; the value is reduced with api_root before
        // it is compared.
        if (*found && !service_root.empty() && api_root(**found) == service_root) return true;
        break;
    }
  }
  return false;
}

}  // namespace larkspan::agents
