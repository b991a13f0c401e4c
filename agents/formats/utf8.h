#pragma once
// UTF-8: one code point encoded (the Windows text conversion and the TOML reader's escapes),
// whether a text is valid UTF-8, and the byte-order mark a settings file may start with.

#include <string>
#include <string_view>

namespace larkspan::agents {

// Appends `code` (a Unicode scalar value) to `out` as UTF-8.
inline void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text);

inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The byte-order mark `text` starts with (empty when none), and the text after it: edits are
// made after the mark, which stays.
inline std::string_view bom_of(std::string_view text) {
  return text.starts_with(utf8_bom) ? utf8_bom : std::string_view();
}
inline std::string_view without_bom(std::string_view text) {
  return text.substr(bom_of(text).size());
}

}  // namespace larkspan::agents
