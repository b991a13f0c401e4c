#pragma once
// An agent's settings file as a document of its format (JSON with comments, TOML, dotenv):
// read as a tree, and changed in place in its own text, after any byte-order mark. The
// three-way merge of a disconnect (and of a reconnect, which folds what changed into the
// user's own version) runs here: O's text gets the changes from C to C', and the result must
// read back as exactly O plus those changes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml.hpp>

#include "agents/formats/jsonc.h"
#include "agents/formats/merge.h"
#include "agents/result.h"

namespace larkspan::agents {

enum class DocumentFormat { json, toml, dotenv };

// By the file's name: ".toml", ".env", else JSON.
DocumentFormat format_of(std::string_view path);

// Nothing but white space, after an optional byte-order mark: an empty document.
bool blank_document(std::string_view text);

// The document's tree, or none when the text does not read as one. An empty text (or only
// blanks) is an empty document.
std::optional<Tree> parse_document(DocumentFormat format, std::string_view text);

// The text with the changes made in place, each value copied from `source`, the text it was
// found in. A byte-order mark stays.
Result<std::string> edit_document(DocumentFormat format, std::string_view text,
                                  const std::vector<Change>& changes, std::string_view source);

// A merge may cost at most this many bytes of scanning (changes times text size): beyond it,
// a hostile file would hold the caller for long. Real settings stay far below.
inline constexpr std::size_t max_merge_work = std::size_t{256} << 20;

// This program's output (C) as the record keeps it: its values and its lines as salted
// hashes, so that no key is kept in the clear, yet what changed from C can still be told.
struct Written {
  std::optional<Tree> snapshot;                   // none when C did not read as a document
  std::optional<std::vector<std::string>> lines;  // none: merged by values only
  std::string salt;
};

// Longer output is merged by values only, so that the record stays small.
inline constexpr std::size_t max_written_lines = 20000;

Written written_of(DocumentFormat format, std::string_view text, std::string salt,
                   const Hasher& hash);

// What a line is kept as: a salted hash, cut short (it only tells lines apart).
std::string line_hash(std::string_view salt, std::string_view line, const Hasher& hash);

struct Merge {
  enum class Kind {
    merged,               // `text` is O plus the `kept` changes (none: O itself)
    current_unparsable,   // C' does not read as a document
    original_unparsable,  // O does not, and there are changes to make
    not_merged,           // the changes cannot be made to O, or the result did not read back
  };
  Kind kind = Kind::merged;
  std::string text;
  std::size_t kept = 0;
  // Our keys that changed while connected and get the user's own value back instead.
  std::vector<KeyPath> overridden;
};

// O plus every change from C to C' outside `ours`, whose values stay O's. O's text is empty
// when there was no file; so is C' when the file is gone.
//
// First as text, line by line (diff3 of C's line hashes, O and C'), so that the comments,
// blank lines and order added while connected come back; a region both changed keeps O's
// lines. The result must read back as the value-level expectation (O's tree with the changes
// made); what it misses is made in place. Failing that, the changes are made in O's text value
// by value, and that result too must read back as expected.
Merge merge_documents(DocumentFormat format, std::string_view original, const Written& written,
                      const Hasher& hash, std::string_view current,
                      const std::vector<KeyPath>& ours);

// The text without any of `ours`, checked by reading it back; none when that fails.
std::optional<std::string> without_keys(DocumentFormat format, std::string_view text,
                                        const std::vector<KeyPath>& ours);

// The text a writer makes of the user's file (empty when there is none).
struct EditedText {
  std::string text;
  bool replaced_unparsable = false;  // the user's file did not parse; nothing of it is kept
  std::vector<KeyPath> ours;         // this program's keys in it
};

// The user's TOML file as read; none when there is none, or when it does not read (then
// `replaced_unparsable` is set: nothing of it is kept).
std::optional<toml::value> read_user_toml(std::string_view existing, EditedText& edited);

// The user's JSON settings as an object: an empty one for a blank text, and for a text that is
// not one (then `replaced` is set).
nlohmann::json settings_object(std::string_view existing, bool& replaced);

// The object at `key`, made one when it is missing or something else.
nlohmann::json& object_member(nlohmann::json& parent, const char* key);

// JSON settings written out anew: two blanks of indentation, keys in byte order.
std::string pretty_settings(const nlohmann::json& document);

// The user's text with `assignments` made in place (comments, order and layout kept), when it
// reads back as exactly `expected`; else none, and the caller writes `expected` out anew.
std::optional<std::string> edited_in_place(std::string_view existing,
                                           const std::vector<JsoncAssignment>& assignments,
                                           const nlohmann::json& expected);

}  // namespace larkspan::agents
