#include "agents/tries/shown_text.h"

#include <algorithm>

namespace larkspan::agents {
namespace {

constexpr unsigned char escape = 0x1B;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ShownText::ShownText(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (key.size() < min_hidden_length) continue;
    std::string lowered = key;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    keys_.push_back(std::move(lowered));
  }
  // One key may hold another: the longest is hidden first.
  std::sort(keys_.begin(), keys_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  longest_ = keys_.empty() ? 0 : keys_.front().size();
}

// ECMA-48's sequences, as a terminal reads them: whatever a terminal would not print goes.
void ShownText::clean(unsigned char c) {
  switch (state_) {
    case State::text:
      break;
    case State::escape:
      if (c == escape) return;  // a new sequence starts
      if (c == '[') {
        state_ = State::control;
      } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        state_ = State::string;  // OSC, DCS, SOS, PM, APC: up to BEL or ESC "\"
      } else if (c >= 0x20 && c <= 0x2F) {
        state_ = State::intermediate;  // a charset switch (ESC "(" "B") and the like
      } else {
        state_ = State::text;  // ESC and one byte
      }
      return;
    case State::intermediate:
      if (c >= 0x20 && c <= 0x2F) return;
      state_ = State::text;
      if (c >= 0x30 && c <= 0x7E) return;  // the final byte
      break;
    case State::control:
      if (c >= 0x20 && c <= 0x3F) return;  // parameters and intermediates
      state_ = State::text;
      if (c >= 0x40 && c <= 0x7E) return;  // the final byte
      break;                               // anything else ends it and is read as text
    case State::string:
      if (c == escape) state_ = State::string_escape;
      if (c == 0x07 || c == 0x18 || c == 0x1A) state_ = State::text;  // BEL, CAN, SUB
      return;
    case State::string_escape:
      // ESC "\" ends the string; ESC and anything else starts a new sequence instead.
      if (c == '\\') {
        state_ = State::text;
        return;
      }
      state_ = State::escape;
      return clean(c);
  }
  if (c == escape) {
    state_ = State::escape;
    return;
  }
  // Line ends and tabs stay; every other control character goes.
  if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return;
  pending_ += static_cast<char>(c);
}

void ShownText::release(std::string& out, bool all) {
  // A key may start within the last (longest - 1) bytes and end in bytes still to come.
  const std::size_t held = all || longest_ == 0 ? 0 : std::min(pending_.size(), longest_ - 1);
  const std::size_t decided = pending_.size() - held;
  std::size_t at = 0;
  while (at < decided) {
    const auto key = std::find_if(keys_.begin(), keys_.end(), [&](const std::string& k) {
      return pending_.size() - at >= k.size() &&
             std::equal(k.begin(), k.end(), pending_.begin() + static_cast<long>(at),
                        [](char key_char, char c) { return key_char == ascii_lower(c); });
    });
    if (key == keys_.end()) {
      out += pending_[at++];
      continue;
    }
    out += hidden_text;
    at += key->size();
  }
  pending_.erase(0, at);
}

void ShownText::feed(std::string_view bytes, std::string& out) {
  for (char c : bytes) clean(static_cast<unsigned char>(c));
  release(out, false);
}

void ShownText::finish(std::string& out) { release(out, true); }

std::string shown_text(std::string_view text, const std::vector<std::string>& keys) {
  ShownText shown(keys);
  std::string out;
  shown.feed(text, out);
  shown.finish(out);
  return out;
}

}  // namespace larkspan::agents
