/*
 * Writes our entries into a user's TOML text and returns a result only after checking it. Both
 * texts are read into plain trees, and `expected_tree` builds the tree the result must read as. A
 * textual edit through `toml_edit`, which keeps the user's layout, is tried first. If it fails or
 * reads back otherwise, `reformatted` changes the user's document (read with its comments) and
 * formats it anew. Either candidate passes only through `reads_as`, so both routes answer to the
 * same expected tree.
 */
#include "agents/formats/toml_config.h"

#include <cstddef>
#include <exception>

#include "agents/formats/settings_parse.h"
#include "agents/formats/toml_edit.h"
#include "agents/formats/utf8.h"

namespace larkspan::agents {
namespace {

// The member at `path`, made (and every value on the way made a table) when needed.
Tree& member_at(Tree& root, const KeyPath& path) {
  Tree* node = &root;
  for (const auto& key : path) {
    // A scalar or array on the way is replaced by an empty table, so setting [a, b] over `a = 1`
    // makes `a` a table holding `b`.
    if (!node->is_object) *node = Tree{.is_object = true, .value = {}, .members = {}};
    node = &node->members[key];
  }
  return *node;
}

// What the user's document becomes: our entries in, the removed ones out.
Tree expected_tree(Tree document, const Tree& ours, const TomlConfigEdit& edit) {
  for (const KeyPath& path : edit.set) {
    // A path our text does not define is skipped, so the user's value there stays in the expected
    // tree; `reformatted` skips it the same way.
    if (const Tree* value = tree_at(ours, path)) member_at(document, path) = *value;
  }
  for (const KeyPath& path : edit.remove) {
    Tree* node = &document;
    for (std::size_t i = 0; node != nullptr && i + 1 < path.size(); ++i) {
      auto found = node->members.find(path[i]);
      // A missing key or a non-table on the way leaves nothing to remove.
      node = found == node->members.end() || !found->second.is_object ? nullptr : &found->second;
    }
    if (node != nullptr && !path.empty()) node->members.erase(path.back());
  }
  return document;
}

// The member at `path` of a table, or null.
CommentedToml* commented_at(CommentedToml& root, const KeyPath& path) {
  CommentedToml* node = &root;
  for (const auto& key : path) {
    if (!node->is_table()) return nullptr;
    auto& members = node->as_table();
    auto found = members.find(key);
    if (found == members.end()) return nullptr;
    node = &found->second;
  }
  return node;
}

std::optional<std::string> reformatted(std::string_view existing, std::string_view ours,
                                       const TomlConfigEdit& edit) {
  auto document = parse_toml_with_comments(existing);
  auto source = parse_toml_with_comments(ours);
  if (!document || !source) return std::nullopt;
  try {
    for (const KeyPath& path : edit.set) {
      const CommentedToml* value = commented_at(*source, path);
      if (value == nullptr) continue;
      CommentedToml* node = &*document;
      for (const auto& key : path) {
        // As in `member_at`, a non-table on the way becomes an empty table.
        if (!node->is_table()) *node = CommentedToml(CommentedToml::table_type{});
        node = &node->as_table()[key];
      }
      *node = *value;
    }
    for (const KeyPath& path : edit.remove) {
      if (path.empty()) continue;
      const KeyPath parent(path.begin(), path.end() - 1);
      CommentedToml* holder = commented_at(*document, parent);
      // The parent is reached through `commented_at`, so a path through a missing key or a
      // non-table removes nothing.
      if (holder != nullptr && holder->is_table()) holder->as_table().erase(path.back());
    }
    return toml::format(*document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool reads_as(std::string_view text, const Tree& expected) {
  auto document = parse_toml(text);
  return document && without_empty_objects(tree_of(*document)) == without_empty_objects(expected);
}

}  // namespace

std::optional<std::string> toml_config_text(std::string_view existing, std::string_view ours,
                                            const TomlConfigEdit& edit) {
  // Edited after a byte-order mark, which stays.
  const std::string bom(bom_of(existing));
  existing = without_bom(existing);
  auto user = parse_toml(existing);
  auto source = parse_toml(ours);
  // Both texts must read as TOML within the reader's bounds; otherwise neither route is tried.
  if (!user || !source) return std::nullopt;
  const Tree expected = expected_tree(tree_of(*user), tree_of(*source), edit);

  std::vector<TomlEdit> edits;
  // Every set edit names our whole text as its source, and `toml_edit` finds the path's definition
  // there.
  for (const KeyPath& path : edit.set) edits.push_back({path, ours});
  for (const KeyPath& path : edit.remove) edits.push_back({path, std::nullopt});
  // The in-place text is kept only when it reads back as `expected`; a failure or a mismatch falls
  // through to the rewrite.
  if (auto in_place = toml_edit(existing, edits); in_place && reads_as(*in_place, expected)) {
    return bom + *in_place;
  }
  // The rewrite keeps the user's values and comments but not their layout, and it too must read
  // back as `expected`.
  if (auto written = reformatted(existing, ours, edit); written && reads_as(*written, expected)) {
    return bom + *written;
  }
  return std::nullopt;
}

}  // namespace larkspan::agents
