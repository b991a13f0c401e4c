/*
 * Scans TOML text into its statements and inline-table members, each with byte offsets, without
 * reading any value. A Scanner holds the text, a cursor and the start of the current line. run()
 * repeats one cycle: skip blank and comment lines, read either a table header or a key/value pair,
 * then require the rest of that line to be blanks or a comment. inline_members() walks the members
 * of one inline table. Values are passed over by skip_value(), which keeps a string of expected
 * closing brackets instead of recursing. Keys are decoded, escapes included, so paths compare as
 * plain text.
 */
#include "agents/formats/toml_scan.h"

#include <algorithm>
#include <optional>

#include "agents/formats/utf8.h"

namespace larkspan::agents {
namespace {

constexpr auto npos = std::string_view::npos;

// The characters a bare key part may use; dotted keys are split at '.' before these are checked.
bool is_bare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The current table's path and whether it lies in an array of tables carry over to each
  // following pair. For example, after [a.b], the line c.d = 1 gives the path a, b, c, d with
  // key_depth 2. A header is in_array when some earlier [[...]] path is a strict prefix of it, so
  // a repeated [[x]] is not itself in_array, though the pairs under it are.
  Result<std::vector<TomlStatement>> run() {
    std::vector<TomlStatement> statements;
    std::vector<std::string> table;
    bool table_in_array = false;
    // A repeated [[...]] header pushes its path again; any_of only asks whether one entry is a
    // prefix.
    std::vector<std::vector<std::string>> arrays;  // paths of the arrays of tables so far
    while (true) {
      skip_blank_lines();
      if (pos_ >= text_.size()) break;
      TomlStatement statement;
      // The statement begins at the start of its line, so its leading blanks belong to it.
      statement.begin = line_start_;
      if (text_[pos_] == '[') {
        // '[[' is tested first, so the second '[' is consumed here and is not passed to read_key,
        // where it would fail as a key.
        const bool array = text_.substr(pos_, 2) == "[[";
        pos_ += array ? 2 : 1;
        skip_spaces();
        auto key = read_key();
        if (!key) return fail("a bad table name");
        skip_spaces();
        if (text_.substr(pos_, array ? 2 : 1) != (array ? "]]" : "]"))
          return fail("an unclosed table header");
        pos_ += array ? 2 : 1;
        statement.kind = array ? TomlStatement::Kind::array_table : TomlStatement::Kind::table;
        statement.path = std::move(*key);
        statement.in_array = std::any_of(arrays.begin(), arrays.end(), [&](const auto& path) {
          return statement.path.size() > path.size() &&
                 std::equal(path.begin(), path.end(), statement.path.begin());
        });
        if (array) arrays.push_back(statement.path);
        table = statement.path;
        table_in_array = array || statement.in_array;
      } else {
        // With in_inline false, a top-level scalar may contain ',' or '=' and ends only at blanks,
        // a comment or the line end.
        auto key = read_pair(statement.value_begin, statement.value_end, false);
        if (!key) return key.error();
        statement.kind = TomlStatement::Kind::pair;
        statement.key_depth = key->size();
        statement.path = table;
        statement.path.insert(statement.path.end(), key->begin(), key->end());
        statement.in_array = table_in_array;
      }
      // For example, a = 1 b = 2 fails here: the scalar stops at the blank before b, and b is
      // neither a comment nor a line end.
      if (!finish_line()) return fail("more after a statement on its line");
      // end lies past the line break, so the text from begin to end includes it; on a last line
      // without one, end is the text's size.
      statement.end = pos_;
      statements.push_back(std::move(statement));
    }
    return statements;
  }

  // The text must be exactly one inline table: '{' at byte 0, and finish_inline rejects any byte
  // after the closing '}'. Blanks, line ends and comments between members belong to no member.
  // Both {} and { } give no members.
  Result<std::vector<TomlInlineMember>> inline_members() {
    std::vector<TomlInlineMember> members;
    if (text_.empty() || text_[0] != '{') return fail("not an inline table");
    ++pos_;
    skip_inline_blanks();
    if (pos_ < text_.size() && text_[pos_] == '}') return finish_inline(members);
    while (true) {
      TomlInlineMember member;
      member.begin = pos_;
      // With in_inline true, a scalar also stops at ',', '}', ']' or '=', so in { a = 1, b = 2 }
      // the first value ends right after 1.
      auto key = read_pair(member.value_begin, member.value_end, true);
      if (!key) return key.error();
      member.key = std::move(*key);
      members.push_back(std::move(member));
      skip_inline_blanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        skip_inline_blanks();
        // A trailing comma (TOML 1.1) closes like none.
        if (pos_ < text_.size() && text_[pos_] == '}') return finish_inline(members);
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') return finish_inline(members);
      return fail("expected ',' or '}'");
    }
  }

 private:
  // A key, its '=' and its value: the key's parts, and where the value lies.
  Result<std::vector<std::string>> read_pair(std::size_t& value_begin, std::size_t& value_end,
                                             bool in_inline) {
    auto key = read_key();
    if (!key) return fail("a bad key");
    skip_spaces();
    if (pos_ >= text_.size() || text_[pos_] != '=') return fail("a key without '='");
    ++pos_;
    // The value must start on the key's line, because skip_value fails on a line end outside
    // brackets.
    skip_spaces();
    value_begin = pos_;
    if (!skip_value(in_inline)) return fail("a bad or unterminated value");
    value_end = pos_;
    return std::move(*key);
  }

  Result<std::vector<TomlInlineMember>> finish_inline(std::vector<TomlInlineMember>& members) {
    // The cursor stands on the closing '}', which must be the text's last byte.
    if (pos_ + 1 != text_.size()) return fail("more after an inline table");
    return std::move(members);
  }

  // Blanks, line ends and comments between the members of an inline table.
  void skip_inline_blanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        // A comment runs up to its line end; the loop then takes that line end as a blank.
        skip_comment();
        if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
      } else {
        return;
      }
    }
  }

  Error fail(const std::string& what) const {
    // The offset is the cursor's position when scanning stopped, which can lie past the start of
    // the statement.
    return Error{"TOML text not understood: " + what + " at byte " + std::to_string(pos_)};
  }

  void skip_spaces() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // Leaves the cursor on the line end, on the '\r' of a CRLF, so that take_line_end sees the whole
  // pair. A comment on a last line without a line end runs to the text's end.
  void skip_comment() {
    if (pos_ < text_.size() && text_[pos_] == '#') {
      const auto newline = text_.find('\n', pos_);
      pos_ = newline == npos ? text_.size() : newline;
      if (pos_ > 0 && text_[pos_ - 1] == '\r' && pos_ < text_.size()) --pos_;
    }
  }

  // Past one line end; false when something else stands there.
  bool take_line_end() {
    // At the text's end there is no line end to take, yet this succeeds, so a last line need not
    // end in one. A lone '\r' is not a line end and fails.
    if (text_.substr(pos_, 2) == "\r\n") {
      pos_ += 2;
    } else if (pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
    } else if (pos_ < text_.size()) {
      return false;
    }
    line_start_ = pos_;
    return true;
  }

  void skip_blank_lines() {
    while (pos_ < text_.size()) {
      // The line start is set on each pass, before blanks are skipped, so a statement's begin
      // includes its indentation.
      line_start_ = pos_;
      skip_spaces();
      skip_comment();
      // A statement starts on this line unless it ends here.
      if (pos_ >= text_.size() || !take_line_end()) return;
    }
  }

  bool finish_line() {
    skip_spaces();
    skip_comment();
    return take_line_end();
  }

  // A literal key is the text between single quotes, taken as is with no escapes; neither kind of
  // quoted key may span lines. A bare key needs at least one bare character.
  std::optional<std::string> read_simple_key() {
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"') return read_basic_string();
    if (c == '\'') {
      const auto close = text_.find('\'', pos_ + 1);
      if (close == npos) return std::nullopt;
      std::string key(text_.substr(pos_ + 1, close - pos_ - 1));
      if (key.find('\n') != std::string::npos) return std::nullopt;
      pos_ = close + 1;
      return key;
    }
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && is_bare(text_[pos_])) ++pos_;
    if (pos_ == begin) return std::nullopt;
    return std::string(text_.substr(begin, pos_ - begin));
  }

  std::optional<std::string> read_basic_string() {
    std::string out;
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        pos_ = i + 1;
        return out;
      }
      if (c == '\n') return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= text_.size()) return std::nullopt;
      switch (text_[i]) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case 'e':
          out += '\x1B';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'u':
        case 'U': {
          const std::size_t digits = text_[i] == 'u' ? 4 : 8;
          // The digits lie at i + 1 through i + digits, so i + digits must still be inside the
          // text.
          if (i + digits >= text_.size()) return std::nullopt;
          unsigned long code = 0;
          for (std::size_t k = 1; k <= digits; ++k) {
            const char h = text_[i + k];
            const int value = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (value < 0) return std::nullopt;
            code = code * 16 + static_cast<unsigned long>(value);
          }
          if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
          append_utf8(out, static_cast<char32_t>(code));
          i += digits;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Blanks are allowed around each '.'. The cursor is left after any blanks that follow the last
  // part.
  std::optional<std::vector<std::string>> read_key() {
    std::vector<std::string> parts;
    while (true) {
      auto part = read_simple_key();
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
      skip_spaces();
      if (pos_ >= text_.size() || text_[pos_] != '.') return parts;
      ++pos_;
      skip_spaces();
    }
  }

  // Past the string that opens at `at` (any of the four kinds), or npos.
  std::size_t string_end(std::size_t at) const {
    const char quote = text_[at];
    // Three equal quotes open a multi-line string, which may span lines. In a double-quoted one, a
    // backslash skips the next character, so an escaped quote does not close it.
    if (text_.substr(at, 3) == std::string(3, quote)) {
      for (std::size_t i = at + 3; i < text_.size(); ++i) {
        if (quote == '"' && text_[i] == '\\') {
          ++i;
          continue;
        }
        if (text_.substr(i, 3) == std::string(3, quote)) {
          // For example, """a"""" ends after all four final quotes: the first of them is content,
          // and the last three close the string.
          std::size_t end = i + 3;
          // Up to two quotes of the content may stand right before the closing three.
          for (int extra = 0; extra < 2 && end < text_.size() && text_[end] == quote; ++extra)
            ++end;
          return end;
        }
      }
      return npos;
    }
    // A one-line string fails at a line end; only a double-quoted one has escapes.
    for (std::size_t i = at + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\n') return npos;
      if (quote == '"' && c == '\\') {
        ++i;
        continue;
      }
      if (c == quote) return i + 1;
    }
    return npos;
  }

  // Past one value. In an inline table (`in_inline`), a scalar also ends at a separator.
  bool skip_value(bool in_inline = false) {
    if (pos_ >= text_.size()) return false;
    std::string closers;
    do {
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        const std::size_t end = string_end(pos_);
        if (end == npos) return false;
        pos_ = end;
      } else if (c == '[' || c == '{') {
        closers += c == '[' ? ']' : '}';
        ++pos_;
      } else if (c == ']' || c == '}') {
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        ++pos_;
      } else if (!closers.empty() && c == '#') {
        skip_comment();
      } else if (!closers.empty() &&
                 (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == ',' || c == '=')) {
        // Inside brackets: separators, and the '=' of an inline table's keys.
        ++pos_;
      } else if (c == '\n' || c == '\r' || c == '#') {
        // Outside brackets, a value cannot start at a line end or a comment.
        return false;
      } else {
        // A scalar: up to a comment, the line end or, inside brackets, a separator.
        const std::size_t begin = pos_;
        while (pos_ < text_.size()) {
          const char d = text_[pos_];
          if (d == '\n' || d == '\r' || d == '#') break;
          if ((!closers.empty() || in_inline) && (d == ',' || d == ']' || d == '}' || d == '='))
            break;
          if (!closers.empty() && (d == ' ' || d == '\t')) break;
          if (closers.empty() && (d == ' ' || d == '\t')) {
            // A date and a time may be parted by one blank; anything after other blanks ends it.
            const std::size_t next = pos_ + 1;
            // Only the next byte is checked: 12 34 stays one scalar, while 12 x ends after 12, and
            // so does 12 followed by two blanks and 3.
            if (next < text_.size() && text_[next] >= '0' && text_[next] <= '9' && d == ' ') {
              ++pos_;
              continue;
            }
            break;
          }
          ++pos_;
        }
        // For example, in an inline table, a = , fails here: the scalar stops at the ',' before
        // taking any byte.
        if (pos_ == begin) return false;
      }
    } while (!closers.empty());
    return true;
  }

  // A view of the caller's text: each public function below uses its Scanner only within the call.
  std::string_view text_;
  std::size_t pos_ = 0;
  // Set by skip_blank_lines and take_line_end; read as a statement's begin.
  std::size_t line_start_ = 0;
};

}  // namespace

// Each call scans from byte 0 with a new Scanner, so nothing is shared between calls.
Result<std::vector<TomlStatement>> toml_statements(std::string_view text) {
  return Scanner(text).run();
}

Result<std::vector<TomlInlineMember>> toml_inline_members(std::string_view text) {
  return Scanner(text).inline_members();
}

// Only the first '\n' decides: if the first line ends in CRLF, the result is "\r\n" even when
// later lines use '\n'. A text with no '\n' gives "\n".
std::string_view toml_newline(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline != npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
  return "\n";
}

}  // namespace larkspan::agents
