#pragma once
// What of an agent's output the page may show: terminal escape sequences and control
// characters gone, and every known key hidden, in any letter case. It works on a stream as it
// is read, so that a key is hidden before the stream is cut: no cut can leave part of one.

#include <string>
#include <string_view>
#include <vector>

#include "agents/platform/platform.h"

namespace larkspan::agents {

inline constexpr std::string_view hidden_text = "[hidden]";
// Shorter texts are not hidden: they are no keys, and hiding them would garble the text.
inline constexpr std::size_t min_hidden_length = 8;

class ShownText final : public platform::StreamFilter {
 public:
  explicit ShownText(const std::vector<std::string>& keys);
  void feed(std::string_view bytes, std::string& out) override;
  void finish(std::string& out) override;

 private:
  // Where in an escape sequence the last byte left the reader.
  enum class State { text, escape, intermediate, control, string, string_escape };
  void clean(unsigned char c);
  void release(std::string& out, bool all);

  std::vector<std::string> keys_;  // in lower case, the longest first
  std::size_t longest_ = 0;
  State state_ = State::text;
  std::string pending_;  // cleaned; the end may be the start of a key
};

// The same for a whole text.
std::string shown_text(std::string_view text, const std::vector<std::string>& keys);

}  // namespace larkspan::agents
