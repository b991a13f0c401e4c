#include "agents/formats/document.h"

#include "agents/formats/dotenv.h"
#include "agents/formats/jsonc.h"
#include "agents/formats/settings_parse.h"
#include "agents/formats/toml_edit.h"

namespace larkspan::agents {
namespace {

Tree empty_document() { return Tree{.is_object = true, .value = {}, .members = {}}; }

// The text edits start from: a JSON document needs its object.
std::string edit_base(DocumentFormat format, std::string_view text) {
  if (format == DocumentFormat::json && blank_document(text)) return "{}";
  return std::string(text);
}

// Whether `text` reads back as `expected`.
bool reads_as(DocumentFormat format, std::string_view text, const Tree& expected) {
  auto reread = parse_document(format, text);
  if (!reread) return false;
  if (format != DocumentFormat::toml) return *reread == expected;
  return without_empty_objects(*reread) == without_empty_objects(expected);
}

}  // namespace

bool blank_document(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

DocumentFormat format_of(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (name.ends_with(".toml")) return DocumentFormat::toml;
  if (name == ".env") return DocumentFormat::dotenv;
  return DocumentFormat::json;
}

std::optional<Tree> parse_document(DocumentFormat format, std::string_view text) {
  if (format == DocumentFormat::dotenv) return tree_of_dotenv(text);
  if (blank_document(text)) return empty_document();
  if (format == DocumentFormat::toml) {
    auto document = parse_toml(text);
    if (!document) return std::nullopt;
    return tree_of(*document);
  }
  auto document = parse_settings_json(text);
  if (!document) return std::nullopt;
  return tree_of(*document);
}

Result<std::string> edit_document(DocumentFormat format, std::string_view text,
                                  const std::vector<Change>& changes, std::string_view source) {
  switch (format) {
    case DocumentFormat::json: {
      std::vector<JsoncEdit> edits;
      for (const Change& change : changes) {
        std::optional<std::string> value;
        if (change.value) {
          value = jsonc_value_text(source, change.path);
          if (!value) return Error{"a changed value was not found in its file"};
        }
        edits.push_back({change.path, std::move(value)});
      }
      return jsonc_edit(edit_base(format, text), edits);
    }
    case DocumentFormat::toml: {
      std::vector<TomlEdit> edits;
      for (const Change& change : changes) {
        edits.push_back(
            {change.path, change.value ? std::optional<std::string_view>(source) : std::nullopt});
      }
      return toml_edit(text, edits);
    }
    case DocumentFormat::dotenv: {
      std::vector<DotenvEdit> edits;
      for (const Change& change : changes) {
        if (change.path.size() != 1) return Error{"a dotenv file has names, not tables"};
        std::optional<std::string> line;
        if (change.value) {
          line = dotenv_line(source, change.path.front());
          if (!line) return Error{"a changed value was not found in its file"};
        }
        edits.push_back({change.path.front(), std::move(line)});
      }
      return dotenv_edit(text, edits);
    }
  }
  return Error{"unknown format"};
}

Merge merge_documents(DocumentFormat format, std::string_view original, const Tree& snapshot,
                      std::string_view salt, const Hasher& hash, std::string_view current,
                      const std::vector<KeyPath>& ours) {
  Merge merge;
  auto now = parse_document(format, current);
  if (!now) {
    merge.kind = Merge::Kind::current_unparsable;
    return merge;
  }
  const std::vector<Change> changes = changes_from(snapshot, *now, salt, hash, ours);
  if (changes.empty()) {
    merge.text = std::string(original);
    return merge;
  }
  auto before = parse_document(format, original);
  if (!before) {
    merge.kind = Merge::Kind::original_unparsable;
    return merge;
  }
  merge.kind = Merge::Kind::not_merged;
  if (changes.size() > max_merge_work / (original.size() + current.size() + 1)) return merge;
  auto expected = apply_changes(*before, changes, ours);
  if (!expected) return merge;
  auto text = edit_document(format, original, changes, current);
  if (!text) return merge;
  if (!reads_as(format, *text, *expected)) return merge;
  merge.kind = Merge::Kind::merged;
  merge.text = std::move(*text);
  merge.kept = changes.size();
  return merge;
}

std::optional<std::string> without_keys(DocumentFormat format, std::string_view text,
                                        const std::vector<KeyPath>& ours) {
  auto document = parse_document(format, text);
  if (!document) return std::nullopt;
  std::vector<Change> removals;
  for (const KeyPath& key : ours) {
    if (tree_at(*document, key) != nullptr) removals.push_back({key, std::nullopt});
  }
  if (removals.empty()) return std::string(text);
  auto expected = apply_changes(*document, removals, {});
  auto edited = edit_document(format, text, removals, text);
  if (!expected || !edited) return std::nullopt;
  if (!reads_as(format, *edited, *expected)) return std::nullopt;
  return std::move(*edited);
}

std::optional<toml::value> read_user_toml(std::string_view existing, EditedText& edited) {
  if (blank_document(existing)) return std::nullopt;
  auto user = parse_toml(existing);
  edited.replaced_unparsable = !user.has_value();
  return user;
}

nlohmann::json settings_object(std::string_view existing, bool& replaced) {
  if (blank_document(existing)) return nlohmann::json::object();
  auto parsed = parse_settings_json(existing);
  if (!parsed) {
    replaced = true;
    return nlohmann::json::object();
  }
  return std::move(*parsed);
}

nlohmann::json& object_member(nlohmann::json& parent, const char* key) {
  nlohmann::json& member = parent[key];
  if (!member.is_object()) member = nlohmann::json::object();
  return member;
}

std::string pretty_settings(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> edited_in_place(std::string_view existing,
                                           const std::vector<JsoncAssignment>& assignments,
                                           const nlohmann::json& expected) {
  auto edited = jsonc_set_strings(existing, assignments);
  if (!edited) return std::nullopt;
  auto reread = parse_settings_json(*edited);
  if (!reread || *reread != expected) return std::nullopt;
  return std::move(*edited);
}

}  // namespace larkspan::agents
