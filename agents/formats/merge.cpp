/*
 * Turns JSON, TOML and dotenv documents into `Tree`s, hashes their leaf values with a salt into
 * snapshots that round-trip through JSON, and finds and applies changes between trees. A merge
 * runs `snapshot_from_json` on the stored snapshot of C, `changes_from` against the tree of C',
 * then `apply_changes` onto the user's tree. `Differ` carries the salt, hasher, protected paths
 * and output list through one recursive walk by reference, so it lives only inside `changes_from`.
 * Leaf text comes from `json_quoted`, `canonical` or a JSON dump, and equal leaves must yield
 * equal text for hashes to match.
 */
#include "agents/formats/merge.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "agents/formats/dotenv.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

std::string json_quoted(std::string_view text) {
  // The `replace` handler puts replacement characters for invalid UTF-8 instead of throwing, and
  // `false` keeps non-ASCII characters unescaped.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// One text per TOML value, the same for equal values however they were spelled, and different
// for values of different types. Nesting is bounded by the parse.
std::string canonical(const toml::value& value) {
  // Each type gets its own prefix, so integer 1 gives "i:1" and the string "1" gives "s:\"1\"",
  // and they never compare equal.
  std::ostringstream out;
  switch (value.type()) {
    case toml::value_t::boolean:
      out << "b:" << (value.as_boolean() ? "true" : "false");
      break;
    case toml::value_t::integer:
      out << "i:" << value.as_integer();
      break;
    case toml::value_t::floating: {
      char text[40];
      // Seventeen significant digits are enough to round-trip any double, so distinct doubles give
      // distinct text: 0.1 prints as "0.10000000000000001".
      std::snprintf(text, sizeof text, "%.17g", value.as_floating());
      out << "f:" << text;
      break;
    }
    case toml::value_t::string:
      // Quoting escapes commas and brackets inside strings, so a string cannot mimic the text of
      // an array.
      out << "s:" << json_quoted(value.as_string().str);
      break;
    case toml::value_t::offset_datetime:
      out << "od:" << value.as_offset_datetime();
      break;
    case toml::value_t::local_datetime:
      out << "ldt:" << value.as_local_datetime();
      break;
    case toml::value_t::local_date:
      out << "ld:" << value.as_local_date();
      break;
    case toml::value_t::local_time:
      out << "lt:" << value.as_local_time();
      break;
    case toml::value_t::array: {
      out << "a:[";
      const char* separator = "";
      for (const auto& item : value.as_array()) {
        out << separator << canonical(item);
        separator = ",";
      }
      out << "]";
      break;
    }
    case toml::value_t::table: {
      // Tables inside arrays; a table's keys come in order from the map.
      out << "t:{";
      const char* separator = "";
      for (const auto& [key, item] : value.as_table()) {
        out << separator << json_quoted(key) << "=" << canonical(item);
        separator = ",";
      }
      out << "}";
      break;
    }
    default:
      out << "?";
  }
  return out.str();
}

// A non-object node holding `value` and no members.
Tree leaf(std::string value) {
  return Tree{.is_object = false, .value = std::move(value), .members = {}};
}

// Changes come member by member at `path` when it holds one of ours further down.
bool above_ours(const KeyPath& path, const std::vector<KeyPath>& ours) {
  // Only strictly longer keys count: with ours = {["a","b"]}, path ["a"] is above it, but
  // ["a","b"] is not.
  return std::any_of(ours.begin(), ours.end(), [&](const KeyPath& key) {
    return key.size() > path.size() && starts_with(key, path);
  });
}

// True for a path equal to or below one of ours, such as ["a","b","c"] under ["a","b"].
bool under_ours(const KeyPath& path, const std::vector<KeyPath>& ours) {
  return std::any_of(ours.begin(), ours.end(),
                     [&](const KeyPath& key) { return starts_with(path, key); });
}

struct Differ {
  std::string_view salt;
  const Hasher& hash;
  const std::vector<KeyPath>& ours;
  std::vector<Change>& out;

  // Whether the value `now` is the one the snapshot's `was` stands for.
  bool same(const Tree* was, const Tree* now) const {
    // Absent on both sides counts as unchanged, and absent on one side counts as changed.
    if (was == nullptr || now == nullptr) return was == now;
    // An object is never equal to a hash; `walk` only asks about a pair it did not descend into.
    if (was->is_object || now->is_object) return false;
    return hash(std::string(salt) + now->value) == was->value;
  }

  void walk(const Tree* was, const Tree* now, const Tree* users, KeyPath& path) {
    // Protected paths and everything below them yield no change, whatever C and C' hold there.
    if (under_ours(path, ours)) return;
    const bool objects = (was == nullptr || was->is_object) && (now == nullptr || now->is_object);
    // An object that appears where the user's version has one already: its members join
    // theirs rather than take their place.
    const bool joins = was == nullptr && now != nullptr && users != nullptr && users->is_object;
    // Both present as objects: always descend. One side absent: descend only when the new object
    // joins the user's one or sits above ours. Otherwise the whole object is added or removed as
    // one change. For example, C' adds "tools" where C had none: if the user's tree has a "tools"
    // object, each member becomes its own change.
    if (objects && (was != nullptr && now != nullptr ? true : joins || above_ours(path, ours))) {
      // The set gives each key once and in sorted order, so the list of changes is deterministic.
      std::set<std::string> keys;
      if (was != nullptr) {
        for (const auto& [key, member] : was->members) keys.insert(key);
      }
      if (now != nullptr) {
        for (const auto& [key, member] : now->members) keys.insert(key);
      }
      for (const auto& key : keys) {
        path.push_back(key);
        walk(member_of(was, key), member_of(now, key), member_of(users, key), path);
        path.pop_back();
      }
      return;
    }
    if (same(was, now)) return;
    // The value is copied whole from C'; none means the member went.
    out.push_back(Change{path, now != nullptr ? std::optional<Tree>(*now) : std::nullopt});
  }

  static const Tree* member_of(const Tree* tree, const std::string& key) {
    // Null-safe, so the walk can follow a side that is missing without extra checks.
    if (tree == nullptr) return nullptr;
    auto found = tree->members.find(key);
    return found == tree->members.end() ? nullptr : &found->second;
  }
};

// Same walk as `Differ::walk` but on plain trees with no hashing: it descends only when both sides
// are objects, otherwise it records the `to` side whole.
void collect_changes(const Tree* from, const Tree* to, KeyPath& path, std::vector<Change>& out) {
  if (from != nullptr && to != nullptr && from->is_object && to->is_object) {
    std::set<std::string> keys;
    for (const auto& [key, member] : from->members) keys.insert(key);
    for (const auto& [key, member] : to->members) keys.insert(key);
    for (const auto& key : keys) {
      path.push_back(key);
      collect_changes(Differ::member_of(from, key), Differ::member_of(to, key), path, out);
      path.pop_back();
    }
    return;
  }
  if (from == nullptr && to == nullptr) return;
  // `Tree::operator==` compares whole subtrees, so an unchanged object or leaf yields nothing.
  if (from != nullptr && to != nullptr && *from == *to) return;
  out.push_back(Change{path, to != nullptr ? std::optional<Tree>(*to) : std::nullopt});
}

bool apply_one(Tree& root, const Change& change) {
  // An empty path cannot name a member, so it fails the whole apply.
  if (change.path.empty()) return false;
  Tree* node = &root;
  for (std::size_t i = 0; i + 1 < change.path.size(); ++i) {
    auto found = node->members.find(change.path[i]);
    if (found == node->members.end()) {
      // A removal below an object that is not there succeeds without creating it.
      if (!change.value) return true;  // nothing there to remove
      found =
          node->members.emplace(change.path[i], Tree{.is_object = true, .value = {}, .members = {}})
              .first;
    } else if (!found->second.is_object) {
      // A leaf on the way cannot hold members; the caller turns this into a failed merge.
      return false;
    }
    node = &found->second;
  }
  if (change.value) {
    // Replaces whatever was there, an object included, with the change's value.
    node->members[change.path.back()] = *change.value;
  } else {
    node->members.erase(change.path.back());
  }
  return true;
}

}  // namespace

bool starts_with(const KeyPath& path, const KeyPath& prefix) {
  // An empty prefix matches every path.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

Tree tree_of(const json& value) {
  // Arrays and scalars become their compact JSON text, so an array is compared whole.
  if (!value.is_object()) return leaf(value.dump(-1, ' ', false, json::error_handler_t::replace));
  Tree tree{.is_object = true, .value = {}, .members = {}};
  for (const auto& [key, member] : value.items()) tree.members.emplace(key, tree_of(member));
  return tree;
}

Tree tree_of(const toml::value& value) {
  // Arrays, tables inside arrays included, become one `canonical` text.
  if (!value.is_table()) return leaf(canonical(value));
  Tree tree{.is_object = true, .value = {}, .members = {}};
  for (const auto& [key, member] : value.as_table()) tree.members.emplace(key, tree_of(member));
  return tree;
}

Tree tree_of_dotenv(std::string_view text) {
  Tree tree{.is_object = true, .value = {}, .members = {}};
  for (const auto& [name, value] : dotenv_entries(text))
    tree.members[name] = leaf(json_quoted(value));
  return tree;
}

Tree snapshot_of(const Tree& tree, std::string_view salt, const Hasher& hash) {
  // The salt is prepended to the leaf's text before hashing. Object structure and member names
  // stay as they are.
  if (!tree.is_object) return leaf(hash(std::string(salt) + tree.value));
  Tree snapshot{.is_object = true, .value = {}, .members = {}};
  for (const auto& [key, member] : tree.members) {
    snapshot.members.emplace(key, snapshot_of(member, salt, hash));
  }
  return snapshot;
}

json snapshot_json(const Tree& snapshot) {
  // Leaves become JSON strings holding the hash, and objects stay objects.
  if (!snapshot.is_object) return snapshot.value;
  json object = json::object();
  for (const auto& [key, member] : snapshot.members) object[key] = snapshot_json(member);
  return object;
}

std::optional<Tree> snapshot_from_json(const json& stored) {
  if (stored.is_string()) return leaf(stored.get<std::string>());
  // A number, array, boolean or null anywhere makes the whole stored snapshot invalid.
  if (!stored.is_object()) return std::nullopt;
  Tree tree{.is_object = true, .value = {}, .members = {}};
  for (const auto& [key, member] : stored.items()) {
    auto child = snapshot_from_json(member);
    if (!child) return std::nullopt;
    tree.members.emplace(key, std::move(*child));
  }
  return tree;
}

std::vector<Change> changes_from(const Tree& snapshot, const Tree& now, std::string_view salt,
                                 const Hasher& hash, const std::vector<KeyPath>& ours,
                                 const Tree* users) {
  std::vector<Change> changes;
  Differ differ{salt, hash, ours, changes};
  KeyPath path;
  // The walk starts at the root with an empty path, so it only skips everything when ours holds
  // the empty path.
  differ.walk(&snapshot, &now, users, path);
  return changes;
}

std::vector<Change> tree_changes(const Tree& from, const Tree& to) {
  std::vector<Change> changes;
  std::set<std::string> keys;
  for (const auto& [key, member] : from.members) keys.insert(key);
  for (const auto& [key, member] : to.members) keys.insert(key);
  KeyPath path;
  for (const auto& key : keys) {
    // Paths start at the top members, so no change has an empty path; two roots that are leaves
    // yield no changes.
    path.assign(1, key);
    collect_changes(Differ::member_of(&from, key), Differ::member_of(&to, key), path, changes);
  }
  return changes;
}

bool same_as_snapshot(const Tree* was, const Tree* now, std::string_view salt, const Hasher& hash) {
  if (was == nullptr || now == nullptr) return was == now;
  if (was->is_object != now->is_object) return false;
  if (!was->is_object) return hash(std::string(salt) + now->value) == was->value;
  // Unlike `Differ::same`, objects are compared whole: `now` is hashed the same way, and structure
  // and hashes must match exactly.
  return snapshot_of(*now, salt, hash) == *was;
}

std::optional<Tree> apply_changes(const Tree& users, const std::vector<Change>& changes,
                                  const std::vector<KeyPath>& ours) {
  // Changes go into a copy; `users` itself is never modified.
  Tree result = users;
  for (const Change& change : changes) {
    if (!apply_one(result, change)) return std::nullopt;
  }
  // A change above one of ours can still alter it, for example a whole object set at ["a"] over
  // ours ["a","b"]. So each of ours must be present or absent exactly as before, and hold the same
  // value.
  for (const KeyPath& key : ours) {
    const Tree* before = tree_at(users, key);
    const Tree* after = tree_at(result, key);
    if ((before == nullptr) != (after == nullptr) || (before != nullptr && !(*before == *after))) {
      return std::nullopt;
    }
  }
  return result;
}

Tree without_empty_objects(Tree tree) {
  for (auto member = tree.members.begin(); member != tree.members.end();) {
    // Children are pruned first, so an object holding only empty objects empties and is removed
    // too: {"a":{"b":{}}} becomes {}. The top object stays even when empty.
    if (member->second.is_object) member->second = without_empty_objects(std::move(member->second));
    if (member->second.is_object && member->second.members.empty()) {
      // `erase` returns the next iterator, so the loop continues without skipping a member.
      member = tree.members.erase(member);
    } else {
      ++member;
    }
  }
  return tree;
}

const Tree* tree_at(const Tree& tree, const KeyPath& path) {
  // An empty path gives the tree itself; a leaf or missing key on the way gives null.
  const Tree* node = &tree;
  for (const auto& key : path) {
    if (!node->is_object) return nullptr;
    auto found = node->members.find(key);
    if (found == node->members.end()) return nullptr;
    node = &found->second;
  }
  return node;
}

}  // namespace larkspan::agents
