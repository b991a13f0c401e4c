#pragma once
// A line-based three-way merge (diff3): what changed from a base text to "theirs" is made in
// "ours", line by line, as git's merge-file does. Changes that overlap or touch are a conflict,
// unless both sides made the same one.
//
// Lines are compared as numbers (equal lines, equal numbers), so that a base kept only as
// hashes of its lines can take part.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::agents {

// The lines of a text, each with its line end; the last may have none.
std::vector<std::string_view> split_lines(std::string_view text);

using LineIds = std::vector<std::uint32_t>;

// One region of a merge. Ranges are half-open, in lines.
struct MergeChunk {
  enum class Kind {
    stable,    // neither side changed it
    ours,      // only ours changed it
    theirs,    // only theirs changed it
    both,      // both made the same change
    conflict,  // both changed it, differently
  };
  Kind kind = Kind::stable;
  std::size_t base_begin = 0, base_end = 0;
  std::size_t ours_begin = 0, ours_end = 0;
  std::size_t theirs_begin = 0, theirs_end = 0;
};

// The diff may take at most this many steps per side (lines added or removed, after what the
// texts share at their start and end): beyond it a hostile file would cost too much time and
// memory, and the caller merges by other means.
inline constexpr std::size_t max_diff_distance = 2048;

// The chunks that cover all three texts in order; none when a diff would go beyond
// `max_diff_distance`.
std::optional<std::vector<MergeChunk>> diff3(const LineIds& base, const LineIds& ours,
                                             const LineIds& theirs);

// A merge of plain texts, conflicts settled for ours.
struct TextMerge {
  std::string text;
  std::size_t conflicts = 0;  // regions both sides changed differently (ours kept there)
  std::size_t taken = 0;      // regions that only theirs changed
};
std::optional<TextMerge> merge_texts(std::string_view base, std::string_view ours,
                                     std::string_view theirs);

// The merged text of `chunks` over the lines of ours and theirs, conflicts settled for ours.
TextMerge merged_text(const std::vector<MergeChunk>& chunks,
                      const std::vector<std::string_view>& ours,
                      const std::vector<std::string_view>& theirs);

}  // namespace larkspan::agents
