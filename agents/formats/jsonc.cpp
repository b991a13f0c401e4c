#include "agents/formats/jsonc.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

namespace larkspan::agents {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view bom = "\xEF\xBB\xBF";

enum class Token {
  open_object,
  close_object,
  open_array,
  close_array,
  colon,
  comma,
  string,
  literal,  // a number, true, false or null
  end,
  bad,
};

struct Lexeme {
  Token kind = Token::bad;
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_literal_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Where the `//` comment at `at` ends (its line end, not included). Like the JSON reader that
// checks our edits, a carriage return or a NUL ends it too.
std::size_t line_comment_end(std::string_view text, std::size_t at) {
  const auto end = text.find_first_of(std::string_view("\n\r\0", 3), at + 2);
  return end == npos ? text.size() : end;
}

// Past the `*/` of the block comment at `at`, or npos when it is never closed.
std::size_t block_comment_end(std::string_view text, std::size_t at) {
  const auto close = text.find("*/", at + 2);
  return close == npos ? npos : close + 2;
}

// Past the closing quote of the string at `at`, or npos when it is never closed or holds a raw
// control character (which JSON does not allow).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"') return i + 1;
    if (byte < 0x20) return npos;
    if (byte == '\\') ++i;
  }
  return npos;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  // The next token after blanks and comments.
  Lexeme next() {
    if (!skip_blanks_and_comments()) return {Token::bad, pos_, pos_};
    const std::size_t begin = pos_;
    if (pos_ == text_.size()) return {Token::end, begin, begin};
    auto single = [&](Token kind) {
      ++pos_;
      return Lexeme{kind, begin, pos_};
    };
    switch (text_[pos_]) {
      case '{':
        return single(Token::open_object);
      case '}':
        return single(Token::close_object);
      case '[':
        return single(Token::open_array);
      case ']':
        return single(Token::close_array);
      case ':':
        return single(Token::colon);
      case ',':
        return single(Token::comma);
      case '"': {
        const std::size_t end = string_end(text_, pos_);
        if (end == npos) return {Token::bad, begin, begin};
        pos_ = end;
        return {Token::string, begin, end};
      }
      default:
        while (pos_ < text_.size() && is_literal_char(text_[pos_])) ++pos_;
        if (pos_ == begin) return {Token::bad, begin, begin};
        return {Token::literal, begin, pos_};
    }
  }

 private:
  bool skip_blanks_and_comments() {
    while (pos_ < text_.size()) {
      if (is_blank(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        pos_ = line_comment_end(text_, pos_);
      } else if (text_.substr(pos_, 2) == "/*") {
        const std::size_t end = block_comment_end(text_, pos_);
        if (end == npos) return false;
        pos_ = end;
      } else {
        break;
      }
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_;
};

Error fail(const std::string& what, std::size_t at) {
  return Error{what + " at byte " + std::to_string(at)};
}

// Past the value whose first token is `first`. Nested values are skipped with a stack of their
// closing brackets, not by recursion.
Result<std::size_t> skip_value(Scanner& scanner, const Lexeme& first) {
  if (first.kind == Token::string || first.kind == Token::literal) return first.end;
  if (first.kind != Token::open_object && first.kind != Token::open_array) {
    return fail("expected a value", first.begin);
  }
  std::string closers(1, first.kind == Token::open_object ? '}' : ']');
  while (true) {
    const Lexeme token = scanner.next();
    switch (token.kind) {
      case Token::open_object:
        closers += '}';
        break;
      case Token::open_array:
        closers += ']';
        break;
      case Token::close_object:
      case Token::close_array:
        if (closers.back() != (token.kind == Token::close_object ? '}' : ']')) {
          return fail("mismatched bracket", token.begin);
        }
        closers.pop_back();
        if (closers.empty()) return token.end;
        break;
      case Token::end:
      case Token::bad:
        return fail("unterminated value, string or comment", token.begin);
      default:
        break;
    }
  }
}

// The value of a JSON string token (quotes included), so that an escaped spelling of a key
// matches; none where JSON readers refuse it (a bad escape, a lone surrogate, bad UTF-8).
std::optional<std::string> decode_string(std::string_view quoted) {
  const auto value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

struct Member {
  std::string key;
  std::size_t key_begin = 0;
  std::size_t key_end = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  std::optional<std::size_t> comma;  // the comma after the value
};

struct Object {
  std::size_t open = 0;   // its `{`
  std::size_t close = 0;  // its `}`
  std::vector<Member> members;
};

// The members of the object whose `{` is at `open`; a trailing comma is allowed.
Result<Object> scan_object(std::string_view text, std::size_t open) {
  Object object{open, 0, {}};
  Scanner scanner(text, open + 1);
  Lexeme token = scanner.next();
  while (token.kind != Token::close_object) {
    if (token.kind != Token::string) return fail("expected a key or '}'", token.begin);
    auto key = decode_string(text.substr(token.begin, token.end - token.begin));
    if (!key) return fail("bad escape in a key", token.begin);
    Member member;
    member.key = std::move(*key);
    member.key_begin = token.begin;
    member.key_end = token.end;
    if (Lexeme colon = scanner.next(); colon.kind != Token::colon) {
      return fail("expected ':'", colon.begin);
    }
    const Lexeme first = scanner.next();
    auto end = skip_value(scanner, first);
    if (!end) return end.error();
    member.value_begin = first.begin;
    member.value_end = *end;
    token = scanner.next();
    if (token.kind == Token::comma) {
      member.comma = token.begin;
      token = scanner.next();
    } else if (token.kind != Token::close_object) {
      return fail("expected ',' or '}'", token.begin);
    }
    object.members.push_back(std::move(member));
  }
  object.close = token.begin;
  return object;
}

// ---- layout -----------------------------------------------------------------------------

std::size_t line_start(std::string_view text, std::size_t at) {
  const std::size_t newline = at == 0 ? npos : text.rfind('\n', at - 1);
  std::size_t start = newline == npos ? 0 : newline + 1;
  if (start == 0 && at >= bom.size() && text.starts_with(bom)) start = bom.size();
  return start;
}

// The blanks that open the line holding `at` (up to `at`).
std::string_view indentation(std::string_view text, std::size_t at) {
  const std::size_t start = line_start(text, at);
  std::size_t end = start;
  while (end < at && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(start, end - start);
}

// Only blanks stand before `at` on its line.
bool starts_line(std::string_view text, std::size_t at) {
  return line_start(text, at) + indentation(text, at).size() == at;
}

bool only_blanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_blank(c); });
}

struct Layout {
  std::string newline;    // the document's first line end, else "\n"
  std::string unit;       // one level of indentation, from the top-level members, else two blanks
  std::string colon;      // between key and value, from the user's members, else ": "
  bool on_lines = false;  // the top-level object spans lines
};

Layout layout_of(std::string_view text, const Object& top) {
  Layout layout{"\n", "  ", ": ", false};
  if (const auto newline = text.find('\n'); newline != npos && newline > 0) {
    if (text[newline - 1] == '\r') layout.newline = "\r\n";
  }
  layout.on_lines = text.substr(top.open, top.close - top.open).find('\n') != npos;
  const std::string_view brace = indentation(text, top.open);
  for (const Member& member : top.members) {
    if (!starts_line(text, member.key_begin)) continue;
    const std::string_view indent = indentation(text, member.key_begin);
    if (indent.size() > brace.size() && indent.starts_with(brace)) {
      layout.unit = std::string(indent.substr(brace.size()));
    }
    break;
  }
  if (!top.members.empty()) {
    const Member& last = top.members.back();
    const std::string_view colon = text.substr(last.key_end, last.value_begin - last.key_end);
    if (std::count(colon.begin(), colon.end(), ':') == 1 &&
        colon.find_first_not_of(" \t:") == npos) {
      layout.colon = std::string(colon);
    }
  }
  return layout;
}

std::string json_string(std::string_view value) {
  return nlohmann::json(std::string(value))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A value's text (later lines indented from its member's line) put at a member whose line has
// `indent`, with the document's line ends.
std::string placed(std::string_view value, std::string_view indent, std::string_view newline) {
  std::string out;
  for (std::size_t at = 0;;) {
    const auto end = value.find('\n', at);
    out.append(value.substr(at, end == npos ? npos : end - at));
    if (end == npos) break;
    out.append(newline).append(indent);
    at = end + 1;
  }
  return out;
}

// The value that `rest` (keys below a member) and `value` make: the value itself, or nested
// objects, one member a line at `indent` plus a level, or on one line when there is no indent.
std::string render(std::span<const std::string> rest, std::string_view value,
                   const std::optional<std::string>& indent, const Layout& layout,
                   std::string_view newline) {
  if (rest.empty()) return placed(value, indent.value_or(""), newline);
  if (!indent) {
    return "{" + json_string(rest.front()) + layout.colon +
           render(rest.subspan(1), value, indent, layout, newline) + "}";
  }
  const std::string inner = *indent + layout.unit;
  return "{" + std::string(newline) + inner + json_string(rest.front()) + layout.colon +
         render(rest.subspan(1), value, inner, layout, newline) + std::string(newline) + *indent +
         "}";
}

std::string spliced(std::string_view text, std::size_t begin, std::size_t end,
                    std::string_view insert) {
  std::string out;
  out.reserve(text.size() + insert.size());
  out.append(text.substr(0, begin)).append(insert).append(text.substr(end));
  return out;
}

// Where the line of the member ending at `after` ends: past its line end, when only blanks and
// comments follow on that line; with the line end found. None when more follows on the line.
std::optional<std::pair<std::size_t, std::string_view>> end_of_line(std::string_view text,
                                                                    std::size_t after) {
  std::size_t pos = after;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t') {
      ++pos;
    } else if (text.substr(pos, 2) == "//") {
      pos = line_comment_end(text, pos);
    } else if (text.substr(pos, 2) == "/*") {
      pos = block_comment_end(text, pos);
      if (pos == npos) return std::nullopt;
    } else if (text.substr(pos, 2) == "\r\n") {
      return std::pair{pos + 2, text.substr(pos, 2)};
    } else if (c == '\n') {
      return std::pair{pos + 1, text.substr(pos, 1)};
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Adds `"key": value` to `object`: after its last member, on a line of its own when that
// member ends its line, else on the same line.
std::string insert_member(std::string_view text, const Object& object, const std::string& key,
                          std::span<const std::string> rest, std::string_view value,
                          const Layout& layout, bool top) {
  const std::string brace_indent(indentation(text, object.open));
  auto member_text = [&](const std::optional<std::string>& indent, std::string_view newline) {
    return json_string(key) + layout.colon + render(rest, value, indent, layout, newline);
  };

  if (object.members.empty()) {
    const std::string_view inside = text.substr(object.open + 1, object.close - object.open - 1);
    const std::string indent = brace_indent + layout.unit;
    const std::string_view newline = layout.newline;
    if (inside.find('\n') != npos && starts_line(text, object.close)) {
      // `{`, perhaps comments, and `}` on a line of its own: the member goes before that line.
      const std::size_t at = line_start(text, object.close);
      return spliced(text, at, at, indent + member_text(indent, newline) + std::string(newline));
    }
    if (layout.on_lines || top) {
      const std::string lines = std::string(newline) + indent + member_text(indent, newline) +
                                std::string(newline) + brace_indent;
      // An empty `{}` or `{ }` is laid out anew; comments inside stay before the member.
      if (only_blanks(inside)) return spliced(text, object.open + 1, object.close, lines);
      return spliced(text, object.close, object.close, lines);
    }
    return spliced(text, object.open + 1, object.open + 1, member_text(std::nullopt, newline));
  }

  const Member& last = object.members.back();
  const std::size_t after = last.comma ? *last.comma + 1 : last.value_end;
  if (auto line_end = end_of_line(text, after)) {
    // Indented like the last member that starts its line, else a level inside the brace.
    std::string indent = brace_indent + layout.unit;
    for (auto member = object.members.rbegin(); member != object.members.rend(); ++member) {
      if (starts_line(text, member->key_begin)) {
        indent = std::string(indentation(text, member->key_begin));
        break;
      }
    }
    const auto [at, newline] = *line_end;
    // A trailing comma after the last member is the user's style: the new member gets one too.
    std::string out = spliced(
        text, at, at,
        indent + member_text(indent, newline) + (last.comma ? "," : "") + std::string(newline));
    if (!last.comma) out.insert(last.value_end, ",");
    return out;
  }
  if (last.comma) {
    return spliced(text, after, after, " " + member_text(std::nullopt, layout.newline) + ",");
  }
  return spliced(text, after, after, ", " + member_text(std::nullopt, layout.newline));
}

// The document's object: one object, then nothing but blanks and comments.
Result<Object> top_object(std::string_view text) {
  Scanner scanner(text, text.starts_with(bom) ? bom.size() : 0);
  const Lexeme first = scanner.next();
  if (first.kind != Token::open_object) return fail("the top level is not an object", first.begin);
  auto object = scan_object(text, first.begin);
  if (!object) return object.error();
  Scanner rest(text, object->close + 1);
  if (const Lexeme after = rest.next(); after.kind != Token::end) {
    return fail("text after the top-level object", after.begin);
  }
  return object;
}

const Member* last_member(const Object& object, const std::string& key) {
  const auto found = std::find_if(object.members.rbegin(), object.members.rend(),
                                  [&](const Member& m) { return m.key == key; });
  return found == object.members.rend() ? nullptr : &*found;
}

// The object holding the member at `path`, or none when one on the way is missing or not an
// object.
Result<std::optional<Object>> parent_object(std::string_view text,
                                            const std::vector<std::string>& path) {
  auto object = top_object(text);
  if (!object) return object.error();
  for (std::size_t depth = 0; depth + 1 < path.size(); ++depth) {
    const Member* member = last_member(*object, path[depth]);
    if (member == nullptr || text[member->value_begin] != '{') return std::optional<Object>();
    object = scan_object(text, member->value_begin);
    if (!object) return object.error();
  }
  return std::optional<Object>(std::move(*object));
}

Result<std::string> set_one(std::string_view text, const std::vector<std::string>& path,
                            std::string_view value) {
  if (path.empty()) return Error{"an edit has no path"};
  auto object = top_object(text);
  if (!object) return object.error();
  const Layout layout = layout_of(text, *object);

  for (std::size_t depth = 0;; ++depth) {
    const std::span<const std::string> below(path.data() + depth + 1, path.size() - depth - 1);
    const Member* found = last_member(*object, path[depth]);
    if (found == nullptr) {
      return insert_member(text, *object, path[depth], below, value, layout, depth == 0);
    }
    if (below.empty()) {
      return spliced(text, found->value_begin, found->value_end,
                     placed(value, indentation(text, found->key_begin), layout.newline));
    }
    if (text[found->value_begin] == '{') {
      object = scan_object(text, found->value_begin);
      if (!object) return object.error();
      continue;
    }
    // A member on the way that is not an object becomes one.
    std::optional<std::string> indent;
    if (layout.on_lines && starts_line(text, found->key_begin)) {
      indent = std::string(indentation(text, found->key_begin));
    }
    return spliced(text, found->value_begin, found->value_end,
                   render(below, value, indent, layout, layout.newline));
  }
}

// Takes out the last member at `path`; none when there is none.
Result<std::optional<std::string>> remove_one(std::string_view text,
                                              const std::vector<std::string>& path) {
  if (path.empty()) return Error{"an edit has no path"};
  auto parent = parent_object(text, path);
  if (!parent) return parent.error();
  if (!*parent) return std::optional<std::string>();
  const Object& object = **parent;
  const Member* member = last_member(object, path.back());
  if (member == nullptr) return std::optional<std::string>();
  const bool own_line = starts_line(text, member->key_begin);
  // The member's text, with its line when nothing else stands on it.
  auto cut = [&](std::size_t after) -> std::pair<std::size_t, std::size_t> {
    if (own_line) {
      if (auto line = end_of_line(text, after))
        return {line_start(text, member->key_begin), line->first};
    }
    std::size_t end = after;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return {member->key_begin, end};
  };
  if (member->comma) {
    const auto [begin, end] = cut(*member->comma + 1);
    return std::optional<std::string>(spliced(text, begin, end, ""));
  }
  // The last member goes: so does the comma before it, with the blanks between on one line.
  const std::size_t index = static_cast<std::size_t>(member - object.members.data());
  const std::optional<std::size_t> comma =
      index > 0 ? object.members[index - 1].comma : std::nullopt;
  if (comma && !own_line &&
      text.substr(*comma + 1, member->key_begin - *comma - 1).find_first_not_of(" \t") == npos) {
    return std::optional<std::string>(spliced(text, *comma, member->value_end, ""));
  }
  const auto [begin, end] = cut(member->value_end);
  std::string out = spliced(text, begin, end, "");
  if (comma) out.erase(*comma, 1);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::string> jsonc_set_strings(std::string_view text,
                                      const std::vector<JsoncAssignment>& assignments) {
  std::vector<JsoncEdit> edits;
  for (const JsoncAssignment& assignment : assignments) {
    edits.push_back({assignment.path, json_string(assignment.value)});
  }
  return jsonc_edit(text, edits);
}

Result<std::string> jsonc_edit(std::string_view text, const std::vector<JsoncEdit>& edits) {
  std::string out(text);
  for (const JsoncEdit& edit : edits) {
    if (edit.value) {
      auto edited = set_one(out, edit.path, *edit.value);
      if (!edited) return edited.error();
      out = std::move(*edited);
      continue;
    }
    // Every member of the key goes: a reader would otherwise see an earlier duplicate.
    while (true) {
      auto removed = remove_one(out, edit.path);
      if (!removed) return removed.error();
      if (!*removed) break;
      out = std::move(**removed);
    }
  }
  return out;
}

std::optional<std::string> jsonc_value_text(std::string_view text,
                                            const std::vector<std::string>& path) {
  if (path.empty()) return std::nullopt;
  auto parent = parent_object(text, path);
  if (!parent || !*parent) return std::nullopt;
  const Member* member = last_member(**parent, path.back());
  if (member == nullptr) return std::nullopt;
  const std::string_view indent = indentation(text, member->key_begin);
  const std::string_view value =
      text.substr(member->value_begin, member->value_end - member->value_begin);
  std::string out;
  for (std::size_t at = 0;;) {
    const auto end = value.find('\n', at);
    std::string_view line = value.substr(at, end == npos ? npos : end - at);
    if (at > 0 && line.starts_with(indent)) line.remove_prefix(indent.size());
    if (end != npos && line.ends_with('\r')) line.remove_suffix(1);
    out.append(line);
    if (end == npos) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

std::size_t jsonc_nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::string_view two = text.substr(i, 2);
    if (c == '\0') break;  // where a JSON reader stops
    if (c == '"') {
      i = string_end(text, i);
    } else if (two == "//") {
      i = line_comment_end(text, i);
    } else if (two == "/*") {
      i = block_comment_end(text, i);
    } else {
      if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
      if ((c == ']' || c == '}') && depth > 0) --depth;
      ++i;
    }
    if (i == npos) break;  // an unterminated string or comment: the reader stops there
  }
  return deepest;
}

Result<nlohmann::json> parse_command_json(std::string_view text) {
  // Counted without recursion, before the recursive parser sees the text. Comments are not
  // JSON: the parser refuses them, so skipping them while counting hides nothing.
  if (jsonc_nesting(text) > static_cast<std::size_t>(max_json_depth)) {
    return Error{"is nested deeper than " + std::to_string(max_json_depth) + " levels"};
  }
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return Error{"is not JSON"};
  return parsed;
}

}  // namespace larkspan::agents
