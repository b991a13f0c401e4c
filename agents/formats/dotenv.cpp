/*
 * Splits dotenv text into assignment lines, each with its name, unquoted value and byte range, the
 * range including its line end. The readers take the last assignment of a name, either its value
 * or its raw line. `dotenv_edit` uses the ranges to replace or drop whole lines, scanning again
 * after each edit because earlier edits move the offsets. `dotenv_literal` chooses the bare or
 * quoted form of a value before a writer builds its line.
 */
#include "agents/formats/dotenv.h"

#include "agents/formats/utf8.h"

namespace larkspan::agents {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is trimmed only at the end, where it remains of a CRLF line end.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view line_end(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  return line.ends_with('\n') ? "\n" : "";
}

// The name a line assigns and its raw value, or none for a comment or another line.
std::optional<std::pair<std::string_view, std::string_view>> assignment(std::string_view line) {
  line = trim(line);
  // Only "export" followed by a space is dropped; "export\tX=1" keeps it as part of the name.
  if (line.starts_with("export ")) line = trim(line.substr(7));
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim(line.substr(0, equals));
  // A commented-out assignment such as "#A=1" is skipped.
  if (name.empty() || name.starts_with('#')) return std::nullopt;
  return std::pair{name, trim(line.substr(equals + 1))};
}

std::string unquoted(std::string_view raw) {
  // Matching quotes are stripped without processing escapes, so `"a b"` gives a b while `'x` stays
  // as written.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  // A bare value is cut at " #": `v #note` gives v, while `v#x` stays whole.
  if (auto comment = raw.find(" #"); comment != std::string_view::npos) {
    return std::string(trim(raw.substr(0, comment)));
  }
  return std::string(raw);
}

}  // namespace

std::vector<DotenvAssignment> dotenv_assignments(std::string_view text) {
  std::vector<DotenvAssignment> found;
  // A byte-order mark is no part of the first line: edits keep it.
  for (std::size_t at = bom_of(text).size(); at < text.size();) {
    const auto newline = text.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(at, end - at);
    line.remove_suffix(line_end(line).size());
    if (auto parts = assignment(line)) {
      found.push_back({std::string(parts->first), unquoted(parts->second), at, end});
    }
    at = end;
  }
  return found;
}

std::map<std::string, std::string> dotenv_entries(std::string_view text) {
  std::map<std::string, std::string> entries;
  // A later assignment overwrites an earlier one.
  for (auto& item : dotenv_assignments(text)) entries[item.name] = std::move(item.value);
  return entries;
}

std::optional<std::string> dotenv_value(std::string_view text, std::string_view name) {
  std::optional<std::string> value;
  for (auto& item : dotenv_assignments(text)) {
    if (item.name == name) value = std::move(item.value);
  }
  return value;
}

std::optional<std::string> dotenv_line(std::string_view text, std::string_view name) {
  std::optional<std::string> line;
  for (const auto& item : dotenv_assignments(text)) {
    if (item.name != name) continue;
    // The last matching line is returned raw, with any export prefix or trailing comment.
    std::string_view whole = text.substr(item.begin, item.end - item.begin);
    whole.remove_suffix(line_end(whole).size());
    line = std::string(whole);
  }
  return line;
}

std::string dotenv_edit(std::string_view text, const std::vector<DotenvEdit>& edits) {
  std::string out(text);
  for (const DotenvEdit& edit : edits) {
    std::string next;
    bool written = false;
    std::size_t copied = 0;
    // Every assignment of the name is cut out, and each is replaced by the new line with its own
    // line end kept; a last line without one gets "\n".
    for (const auto& item : dotenv_assignments(out)) {
      if (item.name != edit.name) continue;
      next.append(out, copied, item.begin - copied);
      copied = item.end;
      if (!edit.line) continue;
      const std::string_view end =
          line_end(std::string_view(out).substr(item.begin, item.end - item.begin));
      next += *edit.line;
      next += end.empty() ? "\n" : end;
      written = true;
    }
    next.append(out, copied);
    if (edit.line && !written) {
      // An added name starts on a new line even when the text lacks a final newline.
      if (!next.empty() && !next.ends_with('\n')) next += '\n';
      next += *edit.line + "\n";
    }
    out = std::move(next);
  }
  return out;
}

Result<std::string> dotenv_literal(std::string_view name, std::string_view value) {
  // An empty value is never bare, so it is written as ''.
  bool plain = !value.empty();
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab counts as a control character and is rejected too.
    if (byte < 0x20 || byte == 0x7F) {
      return Error{std::string(name) +
                   " cannot be written to .env: its value holds a line break or another "
                   "control character"};
    }
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("._~:/?&=%+@,-").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return std::string(value);
  // Single quotes are used whenever the value holds no single quote.
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  // Double quotes expand only backslash escapes, so a value without backslashes reads back.
  if (value.find_first_of("\"\\") == std::string_view::npos) {
    return "\"" + std::string(value) + "\"";
  }
  return Error{std::string(name) +
               " cannot be written to .env: its value holds both kinds of "
               "quote and a backslash"};
}

}  // namespace larkspan::agents
