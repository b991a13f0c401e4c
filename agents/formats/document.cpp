/*
 * Reads agent settings files in three formats into trees and edits them in place, with each
 * changed value copied as text from a source document. `written_of` records C, this program's
 * output, as a salted-hash snapshot plus line hashes. `merge_documents` then parses C' and O and
 * works out the changes from that snapshot. It first tries `merged_by_lines`, a diff3 over hashed
 * lines followed by in-place repairs, and falls back to value-by-value edits of O. Each candidate
 * is accepted only when `reads_as` shows it parses back to the expected tree. The same hasher must
 * be passed to both calls, or the line ids and snapshot comparisons cannot match.
 */
#include "agents/formats/document.h"

#include <unordered_map>

#include "agents/formats/diff3.h"
#include "agents/formats/dotenv.h"
#include "agents/formats/jsonc.h"
#include "agents/formats/settings_parse.h"
#include "agents/formats/toml_edit.h"
#include "agents/formats/utf8.h"

namespace larkspan::agents {
namespace {

// Blank JSON or TOML text reads as this: an object with no value and no members.
Tree empty_document() { return Tree{.is_object = true, .value = {}, .members = {}}; }

// The text edits start from: a JSON document needs its object.
std::string edit_base(DocumentFormat format, std::string_view text) {
  // The JSON editor needs a top-level object and fails on blank text, so blank text is edited as
  // "{}".
  if (format == DocumentFormat::json && blank_document(text)) return "{}";
  return std::string(text);
}

// Both `text` and `source` arrive without a byte-order mark. A change with no value is a removal.
// JSON copies the value's own text out of `source`, TOML is given the whole of `source`, and
// dotenv copies the name's whole line. Any value missing from `source` fails the whole edit.
Result<std::string> edit_after_bom(DocumentFormat format, std::string_view text,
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
        // A dotenv file is flat, so a path of zero or two or more names fails.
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

// A tree as the format compares it: TOML drops a table with the last of its members.
Tree comparable(DocumentFormat format, Tree tree) {
  // JSON and dotenv trees compare as they are.
  return format == DocumentFormat::toml ? without_empty_objects(std::move(tree)) : tree;
}

// Whether `text` reads back as `expected`.
bool reads_as(DocumentFormat format, std::string_view text, const Tree& expected) {
  auto reread = parse_document(format, text);
  // A text that does not parse never reads as expected.
  return reread && comparable(format, *reread) == comparable(format, expected);
}

// Our keys whose value changed from C's (the snapshot) to C' and that do not end as C' had
// them: the user's value comes back instead.
std::vector<KeyPath> overridden_keys(const Written& written, const Tree& now, const Tree& users,
                                     const Hasher& hash, const std::vector<KeyPath>& ours) {
  std::vector<KeyPath> overridden;
  for (const KeyPath& key : ours) {
    const Tree* current = tree_at(now, key);
    // A key whose value still matches the hashed snapshot was not changed while connected, so
    // nothing of it is lost.
    if (same_as_snapshot(tree_at(*written.snapshot, key), current, written.salt, hash)) continue;
    const Tree* own = tree_at(users, key);
    // Only a changed key whose final value differs from C' is listed. For example, with snapshot
    // "a", C' "b" and O "c", the key is listed; with O "b", or with both absent, it is not.
    if ((own == nullptr && current == nullptr) || (own && current && *own == *current)) continue;
    overridden.push_back(key);
  }
  return overridden;
}

// The merged text and the count reported as `Merge::kept`.
struct Merged {
  std::string text;
  std::size_t kept = 0;
};

// The merge as text: diff3 of C (its line hashes), O and C', with O's lines where both
// changed. What the result misses of the expectation is then made in place, each value from
// the side that has it. None unless it reads back as expected.
std::optional<Merged> merged_by_lines(DocumentFormat format, std::string_view original,
                                      const Written& written, const Hasher& hash,
                                      std::string_view current, const Tree& users, const Tree& now,
                                      const Tree& expected) {
  // Without C's line hashes, the output was over `max_written_lines`, so only the value path in
  // the caller can merge.
  if (!written.lines) return std::nullopt;
  // O's byte-order mark is put back in front of the merged lines.
  const std::string_view bom = bom_of(original);
  const auto own_lines = split_lines(without_bom(original));
  const auto current_lines = split_lines(without_bom(current));
  // One numbering covers C's stored hashes and the fresh hashes of O and C', so equal hashes get
  // equal ids. `emplace` keeps an existing id, and the map size gives the next one. For example, C
  // hashes h1 and h2 become 0 and 1, an O line hashing to h2 gets 1, and a new line gets 2.
  std::unordered_map<std::string, std::uint32_t> ids;
  auto id_of = [&](std::string key) {
    return ids.emplace(std::move(key), static_cast<std::uint32_t>(ids.size())).first->second;
  };
  auto numbered = [&](const std::vector<std::string_view>& lines) {
    LineIds numbers;
    // O and C' lines are hashed with C's salt so that their hashes match the ones recorded for C.
    for (const auto& line : lines) numbers.push_back(id_of(line_hash(written.salt, line, hash)));
    return numbers;
  };
  LineIds base;
  for (const auto& line : *written.lines) base.push_back(id_of(line));
  auto chunks = diff3(base, numbered(own_lines), numbered(current_lines));
  if (!chunks) return std::nullopt;
  const TextMerge lines = merged_text(*chunks, own_lines, current_lines);
  Merged merged{std::string(bom) + lines.text, lines.taken};
  if (reads_as(format, merged.text, expected)) return merged;

  // A region both changed held a change of the user's, or one of ours that the lines took.
  auto got = parse_document(format, merged.text);
  if (!got) return std::nullopt;
  std::vector<Change> from_current;
  std::vector<Change> from_original;
  // Each difference between the merged text and the expectation is sorted by which text holds its
  // value. Removals and values equal to C' come from C', and values equal to O's come from O. Any
  // other difference abandons the line merge.
  for (Change& fix : tree_changes(comparable(format, *got), comparable(format, Tree(expected)))) {
    const Tree* in_current = tree_at(now, fix.path);
    if (!fix.value || (in_current != nullptr && *in_current == *fix.value)) {
      from_current.push_back(std::move(fix));
    } else if (const Tree* own = tree_at(users, fix.path); own != nullptr && *own == *fix.value) {
      from_original.push_back(std::move(fix));
    } else {
      return std::nullopt;
    }
  }
  // C' values are edited in first, then O's, each copied from its own source text. The result is
  // checked once more.
  auto fixed = edit_document(format, merged.text, from_current, current);
  if (!fixed) return std::nullopt;
  fixed = edit_document(format, *fixed, from_original, original);
  if (!fixed || !reads_as(format, *fixed, expected)) return std::nullopt;
  // Only fixes taken from C' add to the count, since those from O restore O's own values.
  return Merged{std::move(*fixed), lines.taken + from_current.size()};
}

}  // namespace

bool blank_document(std::string_view text) {
  // Space, tab, CR and LF are the only blanks, so an empty text, or one holding only a byte-order
  // mark, is blank.
  return without_bom(text).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

DocumentFormat format_of(std::string_view path) {
  // Either slash ends a directory, and the match is case-sensitive. "dir/.env" is dotenv, while
  // "x.env" and "a.TOML" are JSON.
  const auto separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (name.ends_with(".toml")) return DocumentFormat::toml;
  if (name == ".env") return DocumentFormat::dotenv;
  return DocumentFormat::json;
}

std::optional<Tree> parse_document(DocumentFormat format, std::string_view text) {
  text = without_bom(text);
  // Dotenv text goes to its own reader even when blank; only JSON and TOML use the empty-object
  // shortcut.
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
  // No changes returns the text untouched, even when it does not parse.
  if (changes.empty()) return std::string(text);
  const std::string_view bom = bom_of(text);
  // The mark is stripped from both texts for the format editor and then put back on the result.
  auto edited = edit_after_bom(format, without_bom(text), changes, without_bom(source));
  if (!edited) return edited;
  return std::string(bom) + *edited;
}

Written written_of(DocumentFormat format, std::string_view text, std::string salt,
                   const Hasher& hash) {
  Written written;
  // Without a parsed snapshot, `merge_documents` later reports `not_merged`.
  if (auto tree = parse_document(format, text)) written.snapshot = snapshot_of(*tree, salt, hash);
  // Lines are split after the byte-order mark, as `merged_by_lines` splits O and C', so the same
  // lines hash the same.
  const auto lines = split_lines(without_bom(text));
  if (lines.size() <= max_written_lines) {
    written.lines.emplace();
    for (const auto& line : lines) written.lines->push_back(line_hash(salt, line, hash));
  }
  written.salt = std::move(salt);
  return written;
}

std::string line_hash(std::string_view salt, std::string_view line, const Hasher& hash) {
  // The salt is prefixed to the line before hashing, and only the first 16 characters of the
  // hasher's output are kept.
  return hash(std::string(salt) + std::string(line)).substr(0, 16);
}

Merge merge_documents(DocumentFormat format, std::string_view original, const Written& written,
                      const Hasher& hash, std::string_view current,
                      const std::vector<KeyPath>& ours) {
  Merge merge;
  // Without C's values, there is nothing to tell what changed.
  if (!written.snapshot) {
    merge.kind = Merge::Kind::not_merged;
    return merge;
  }
  auto now = parse_document(format, current);
  if (!now) {
    merge.kind = Merge::Kind::current_unparsable;
    return merge;
  }
  auto before = parse_document(format, original);
  const std::vector<Change> changes =
      changes_from(*written.snapshot, *now, written.salt, hash, ours, before ? &*before : nullptr);
  // When O does not parse, it is returned untouched if there is nothing to change; otherwise the
  // merge fails.
  if (!before) {
    merge.kind = changes.empty() ? Merge::Kind::merged : Merge::Kind::original_unparsable;
    if (changes.empty()) merge.text = std::string(original);
    return merge;
  }
  // Computed before any merge attempt, so it is reported even when the result is `not_merged`.
  merge.overridden = overridden_keys(written, *now, *before, hash, ours);
  // Each early return below leaves this kind.
  merge.kind = Merge::Kind::not_merged;
  auto expected = apply_changes(*before, changes, ours);
  if (!expected) return merge;
  if (auto lines =
          merged_by_lines(format, original, written, hash, current, *before, *now, *expected)) {
    merge.kind = Merge::Kind::merged;
    merge.text = std::move(lines->text);
    // Counted by values, as the fallbacks count; by regions of lines only where nothing but
    // comments and layout changed. A layout both sides rewrote splits one change into several
    // regions.
    merge.kept = changes.empty() ? lines->kept : changes.size();
    return merge;
  }
  // No value changed but the line merge failed, so O stays as it is.
  if (changes.empty()) {
    merge.kind = Merge::Kind::merged;
    merge.text = std::string(original);
    return merge;
  }
  // Bounds changes times bytes by `max_merge_work`, and the +1 keeps two empty texts from dividing
  // by zero. With 10 KB each for O and C', the limit is 268435456 / 20481, or 13106 changes.
  if (changes.size() > max_merge_work / (original.size() + current.size() + 1)) return merge;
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
    // Only keys present are removed, so missing keys add no edits.
    if (tree_at(*document, key) != nullptr) removals.push_back({key, std::nullopt});
  }
  if (removals.empty()) return std::string(text);
  auto expected = apply_changes(*document, removals, {});
  // Removals copy no value, so the text serves as its own source.
  auto edited = edit_document(format, text, removals, text);
  if (!expected || !edited) return std::nullopt;
  if (!reads_as(format, *edited, *expected)) return std::nullopt;
  return std::move(*edited);
}

std::optional<toml::value> read_user_toml(std::string_view existing, EditedText& edited) {
  // A blank file leaves `replaced_unparsable` untouched; otherwise it is set from the parse
  // result, true or false.
  if (blank_document(existing)) return std::nullopt;
  auto user = parse_toml(existing);
  edited.replaced_unparsable = !user.has_value();
  return user;
}

nlohmann::json settings_object(std::string_view existing, bool& replaced) {
  // `replaced` is only ever set, never cleared, so the caller starts it false.
  if (blank_document(existing)) return nlohmann::json::object();
  auto parsed = parse_settings_json(existing);
  if (!parsed) {
    replaced = true;
    return nlohmann::json::object();
  }
  return std::move(*parsed);
}

nlohmann::json& object_member(nlohmann::json& parent, const char* key) {
  // `operator[]` adds a null member when the key is missing, and any non-object value is thrown
  // away for an empty object.
  nlohmann::json& member = parent[key];
  if (!member.is_object()) member = nlohmann::json::object();
  return member;
}

std::string pretty_settings(const nlohmann::json& document) {
  // Invalid UTF-8 in strings is replaced rather than throwing, and non-ASCII is written as is.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> edited_in_place(std::string_view existing,
                                           const std::vector<JsoncAssignment>& assignments,
                                           const nlohmann::json& expected) {
  // Each assigned value is written as a JSON string, and the whole reread object must equal
  // `expected`.
  auto edited = jsonc_set_strings(existing, assignments);
  if (!edited) return std::nullopt;
  auto reread = parse_settings_json(*edited);
  if (!reread || *reread != expected) return std::nullopt;
  return std::move(*edited);
}

}  // namespace larkspan::agents
