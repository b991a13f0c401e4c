#pragma once
// Three-way merge of an agent's settings: the user's own file (O), the file as this program
// wrote it (C) and the file as it is now (C'). The result is O plus every change from C to C'
// outside this program's own keys, which keep O's values.
//
// Documents are compared as trees: objects (JSON objects, TOML tables, the names of a dotenv
// file) hold members; everything else, arrays included, is one value, compared whole. C is
// kept only as a snapshot whose values are salted hashes, so that no key is stored in the
// clear, yet a change from C can still be told.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml.hpp>

namespace larkspan::agents {

using KeyPath = std::vector<std::string>;

struct Tree {
  bool is_object = false;
  std::string value;  // a value's canonical text (in a snapshot: its salted hash)
  std::map<std::string, Tree> members;

  bool operator==(const Tree&) const = default;
};

Tree tree_of(const nlohmann::json& value);
Tree tree_of(const toml::value& value);
// A dotenv file: one member per name, with the value that name gets.
Tree tree_of_dotenv(std::string_view text);

using Hasher = std::function<std::string(std::string_view)>;

// The tree with every value replaced by the hash of `salt` and the value.
Tree snapshot_of(const Tree& tree, std::string_view salt, const Hasher& hash);
nlohmann::json snapshot_json(const Tree& snapshot);
// None unless `stored` is what `snapshot_json` makes.
std::optional<Tree> snapshot_from_json(const nlohmann::json& stored);

// One change from C to C': the value at `path` in C' (taken whole), or none where it went.
struct Change {
  KeyPath path;
  std::optional<Tree> value;
};

// The changes from the snapshot of C to `now`, leaving out `ours` and everything below them.
// Around our keys the change is taken member by member, so that an object holding both ours
// and the user's keys is never taken whole; so is an object C did not have where `users` (the
// user's tree, when given) has one: its members join theirs.
std::vector<Change> changes_from(const Tree& snapshot, const Tree& now, std::string_view salt,
                                 const Hasher& hash, const std::vector<KeyPath>& ours,
                                 const Tree* users = nullptr);

// The changes that turn `from` into `to`, both plain trees, member by member down to values.
std::vector<Change> tree_changes(const Tree& from, const Tree& to);

// Whether `now` is the value the snapshot's `was` stands for (both may be null).
bool same_as_snapshot(const Tree* was, const Tree* now, std::string_view salt, const Hasher& hash);

// `users` (the user's own tree) with the changes made, or none when one cannot be made (a value on
// its way is not an object) or would touch one of `ours`, which must keep the user's own values.
std::optional<Tree> apply_changes(const Tree& users, const std::vector<Change>& changes,
                                  const std::vector<KeyPath>& ours);

// The tree without empty objects (below the top), as TOML compares: a table that only held
// tables vanishes from the text with the last of them.
Tree without_empty_objects(Tree tree);

// The member at `path`, or null.
const Tree* tree_at(const Tree& tree, const KeyPath& path);

// True when `prefix` is `path` or one of the objects above it.
bool starts_with(const KeyPath& path, const KeyPath& prefix);

}  // namespace larkspan::agents
