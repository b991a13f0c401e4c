/*
 * Merges three texts line by line: `merge_texts` splits them into lines, numbers equal lines
 * alike, and hands the numbers to `diff3`. `diff3` diffs the base against each side with
 * `hunks_between`, which trims the shared head and tail and runs Myers' search in `common_runs` on
 * the rest. It then walks both hunk lists together, joining hunks that overlap or touch into one
 * chunk and labelling each chunk by which side changed it. `merged_text` rebuilds the result from
 * the chunks, taking theirs' lines only where theirs alone changed the region. Any diff beyond
 * `max_diff_distance` aborts the whole merge with no result.
 */
#include "agents/formats/diff3.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace larkspan::agents {
namespace {

// Lines [base_begin, base_end) of the base became [side_begin, side_end) of a side.
struct Hunk {
  // Half-open ranges; a pure insertion has base_begin == base_end and a pure deletion has
  // side_begin == side_end.
  std::size_t base_begin, base_end, side_begin, side_end;
};

// Lines a[x, x + length) equal b[y, y + length).
struct Run {
  std::ptrdiff_t x, y, length;
};

// The shortest edit script from a to b (Myers' greedy algorithm), as the runs the two share;
// none past `max_diff_distance` steps. Each step's frontier is kept for the walk back, so the
// memory grows with the square of the distance, which the bound keeps small.
std::optional<std::vector<Run>> common_runs(const std::uint32_t* a, std::ptrdiff_t n,
                                            const std::uint32_t* b, std::ptrdiff_t m) {
  // No script needs more than n + m steps, so the bound is the smaller of that and
  // `max_diff_distance`.
  const std::ptrdiff_t limit =
      std::min<std::ptrdiff_t>(n + m, static_cast<std::ptrdiff_t>(max_diff_distance));
  const std::ptrdiff_t offset = limit + 1;
  // Diagonal k = x - y is stored at index offset + k; the size covers k from -limit-1 to limit+1,
  // the neighbours read beside the outermost diagonals.
  std::vector<std::ptrdiff_t> frontier(static_cast<std::size_t>(2 * limit + 3), 0);
  std::vector<std::vector<std::ptrdiff_t>> trace;
  auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& {
    return frontier[static_cast<std::size_t>(offset + k)];
  };
  for (std::ptrdiff_t d = 0; d <= limit; ++d) {
    bool reached = false;
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      // Step down from diagonal k+1 (a line of b inserted, x kept) at the lower edge or when k+1
      // reached further; otherwise step right from k-1 (a line of a deleted, x + 1).
      std::ptrdiff_t x = k == -d || (k != d && at(k - 1) < at(k + 1)) ? at(k + 1) : at(k - 1) + 1;
      std::ptrdiff_t y = x - k;
      // Follow the snake: equal lines cost no step.
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
      }
      at(k) = x;
      if (x >= n && y >= m) {
        reached = true;
        break;
      }
    }
    // Saves diagonals -d..d after this step, so diagonal k of step d sits at index k + d.
    trace.emplace_back(frontier.begin() + (offset - d), frontier.begin() + (offset + d + 1));
    if (!reached) continue;

    // Back from the end, one step at a time: each step ends in a run of equal lines.
    std::vector<Run> runs;
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    // Example: a = [1,2,3], b = [1,3] ends at d = 1 on k = 1. That step came right from k = 0 at x
    // = 1, giving the run {2,1,1}, and the leftover x = 1 gives the first run {0,0,1}.
    for (std::ptrdiff_t step = d; step > 0; --step) {
      const std::vector<std::ptrdiff_t>& before = trace[static_cast<std::size_t>(step - 1)];
      auto was = [&](std::ptrdiff_t k) { return before[static_cast<std::size_t>(k + step - 1)]; };
      const std::ptrdiff_t k = x - y;
      // Repeats the forward pass's choice on the saved frontier of the step before.
      const bool down = k == -step || (k != step && was(k - 1) < was(k + 1));
      const std::ptrdiff_t previous_k = down ? k + 1 : k - 1;
      const std::ptrdiff_t previous_x = was(previous_k);
      const std::ptrdiff_t start_x = down ? previous_x : previous_x + 1;
      if (x > start_x) runs.push_back({start_x, start_x - k, x - start_x});
      x = previous_x;
      y = previous_x - previous_k;
    }
    // What remains before the first step is the snake of step 0, along the main diagonal.
    if (x > 0) runs.push_back({0, 0, x});
    std::reverse(runs.begin(), runs.end());
    return runs;
  }
  // Reached only when the end lies beyond `limit` steps.
  return std::nullopt;
}

// The hunks that turn `base` into `side`.
std::optional<std::vector<Hunk>> hunks_between(const LineIds& base, const LineIds& side) {
  // What the two share at their start and end costs nothing to find.
  std::size_t head = 0;
  while (head < base.size() && head < side.size() && base[head] == side[head]) ++head;
  std::size_t tail = 0;
  // The tail count stops at the lines left after the head, so head and tail never cover the same
  // line.
  while (tail < base.size() - head && tail < side.size() - head &&
         base[base.size() - 1 - tail] == side[side.size() - 1 - tail]) {
    ++tail;
  }
  const auto n = static_cast<std::ptrdiff_t>(base.size() - head - tail);
  const auto m = static_cast<std::ptrdiff_t>(side.size() - head - tail);
  std::vector<Hunk> hunks;
  // Identical texts give no hunks.
  if (n == 0 && m == 0) return hunks;
  std::vector<Run> runs;
  // When one side of the middle is empty there is nothing to match, and the single final gap is
  // the whole insertion or deletion.
  if (n > 0 && m > 0) {
    auto found = common_runs(base.data() + head, n, side.data() + head, m);
    if (!found) return std::nullopt;
    runs = std::move(*found);
  }
  std::size_t x = 0;
  std::size_t y = 0;
  auto gap = [&](std::size_t to_x, std::size_t to_y) {
    // Each gap between runs becomes a hunk, shifted by `head` back into whole-text line numbers.
    // Example: base [A,B,C] and side [A,C] give head 1, tail 1 and the one hunk {1,2,1,1}.
    if (to_x > x || to_y > y) hunks.push_back({head + x, head + to_x, head + y, head + to_y});
  };
  for (const Run& run : runs) {
    gap(static_cast<std::size_t>(run.x), static_cast<std::size_t>(run.y));
    x = static_cast<std::size_t>(run.x + run.length);
    y = static_cast<std::size_t>(run.y + run.length);
  }
  gap(static_cast<std::size_t>(n), static_cast<std::size_t>(m));
  return hunks;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    // A line keeps its '\n'. Empty text gives no lines, and a text ending in '\n' gives no empty
    // last line.
    const std::size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

std::optional<std::vector<MergeChunk>> diff3(const LineIds& base, const LineIds& ours,
                                             const LineIds& theirs) {
  auto ours_hunks = hunks_between(base, ours);
  if (!ours_hunks) return std::nullopt;
  auto theirs_hunks = hunks_between(base, theirs);
  if (!theirs_hunks) return std::nullopt;

  std::vector<MergeChunk> chunks;
  // Where a side's line stands for a base line outside its hunks.
  std::ptrdiff_t ours_shift = 0;
  // Outside hunks a side's line number is the base line plus this shift, which is updated after
  // each chunk.
  std::ptrdiff_t theirs_shift = 0;
  auto side_at = [](std::size_t line, std::ptrdiff_t shift) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(line) + shift);
  };
  std::size_t done = 0;  // base lines covered so far
  std::size_t next_ours = 0;
  std::size_t next_theirs = 0;
  // Emits the unchanged base lines from `done` to `end`, mapped through both shifts; nothing when
  // that range is empty.
  auto stable_to = [&](std::size_t end) {
    if (end <= done) return;
    chunks.push_back({MergeChunk::Kind::stable, done, end, side_at(done, ours_shift),
                      side_at(end, ours_shift), side_at(done, theirs_shift),
                      side_at(end, theirs_shift)});
    done = end;
  };
  while (next_ours < ours_hunks->size() || next_theirs < theirs_hunks->size()) {
    const std::size_t begin = std::min(
        next_ours < ours_hunks->size() ? (*ours_hunks)[next_ours].base_begin : base.size(),
        next_theirs < theirs_hunks->size() ? (*theirs_hunks)[next_theirs].base_begin : base.size());
    stable_to(begin);
    // One chunk takes every hunk of either side that overlaps or touches it.
    std::size_t end = begin;
    const std::size_t first_ours = next_ours;
    const std::size_t first_theirs = next_theirs;
    // Grows the chunk until neither side's next hunk starts at or before its end; a hunk starting
    // exactly at the end counts as touching. Example: base [A,B,C], ours changing B (hunk 1..2)
    // and theirs appending D (hunk 3..3) stay apart: chunk 1..2 is ours, 3..3 is theirs.
    for (bool grew = true; grew;) {
      grew = false;
      if (next_ours < ours_hunks->size() && (*ours_hunks)[next_ours].base_begin <= end) {
        end = std::max(end, (*ours_hunks)[next_ours++].base_end);
        grew = true;
      }
      if (next_theirs < theirs_hunks->size() && (*theirs_hunks)[next_theirs].base_begin <= end) {
        end = std::max(end, (*theirs_hunks)[next_theirs++].base_end);
        grew = true;
      }
    }
    MergeChunk chunk{MergeChunk::Kind::stable, begin, end, 0, 0, 0, 0};
    auto span = [&](const std::vector<Hunk>& hunks, std::size_t first, std::size_t last,
                    std::ptrdiff_t& shift, std::size_t& side_begin, std::size_t& side_end) {
      side_begin = side_at(begin, shift);
      // The side's end is its last hunk's end plus the base lines after that hunk still inside the
      // chunk; a side with no hunk here maps the end through its shift.
      side_end = last > first ? hunks[last - 1].side_end + (end - hunks[last - 1].base_end)
                              : side_at(end, shift);
      shift = static_cast<std::ptrdiff_t>(side_end) - static_cast<std::ptrdiff_t>(end);
    };
    span(*ours_hunks, first_ours, next_ours, ours_shift, chunk.ours_begin, chunk.ours_end);
    span(*theirs_hunks, first_theirs, next_theirs, theirs_shift, chunk.theirs_begin,
         chunk.theirs_end);
    const bool ours_changed = next_ours > first_ours;
    const bool theirs_changed = next_theirs > first_theirs;
    // When both sides changed the region, their line ids are compared to tell an identical edit
    // from a conflict.
    if (ours_changed && theirs_changed) {
      const bool same = std::equal(ours.begin() + static_cast<std::ptrdiff_t>(chunk.ours_begin),
                                   ours.begin() + static_cast<std::ptrdiff_t>(chunk.ours_end),
                                   theirs.begin() + static_cast<std::ptrdiff_t>(chunk.theirs_begin),
                                   theirs.begin() + static_cast<std::ptrdiff_t>(chunk.theirs_end));
      chunk.kind = same ? MergeChunk::Kind::both : MergeChunk::Kind::conflict;
    } else {
      chunk.kind = ours_changed ? MergeChunk::Kind::ours : MergeChunk::Kind::theirs;
    }
    chunks.push_back(chunk);
    done = end;
  }
  stable_to(base.size());
  return chunks;
}

TextMerge merged_text(const std::vector<MergeChunk>& chunks,
                      const std::vector<std::string_view>& ours,
                      const std::vector<std::string_view>& theirs) {
  TextMerge merge;
  auto append = [&](const std::vector<std::string_view>& lines, std::size_t begin,
                    std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) merge.text += lines[i];
  };
  for (const MergeChunk& chunk : chunks) {
    // Only regions that theirs alone changed take theirs' lines; stable, ours, both and conflict
    // regions all copy ours.
    if (chunk.kind == MergeChunk::Kind::theirs) {
      append(theirs, chunk.theirs_begin, chunk.theirs_end);
      ++merge.taken;
      continue;
    }
    if (chunk.kind == MergeChunk::Kind::conflict) ++merge.conflicts;
    append(ours, chunk.ours_begin, chunk.ours_end);
  }
  return merge;
}

std::optional<TextMerge> merge_texts(std::string_view base, std::string_view ours,
                                     std::string_view theirs) {
  // One map numbers lines across all three texts, so equal lines share an id. Ids count up from 0
  // in first-seen order, and because lines keep their line ends, "x" and "x\n" differ.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto numbered = [&](const std::vector<std::string_view>& lines) {
    LineIds numbers;
    numbers.reserve(lines.size());
    for (const auto& line : lines) {
      numbers.push_back(ids.emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return numbers;
  };
  const auto base_lines = split_lines(base);
  const auto ours_lines = split_lines(ours);
  const auto theirs_lines = split_lines(theirs);
  auto chunks = diff3(numbered(base_lines), numbered(ours_lines), numbered(theirs_lines));
  // No merge when either diff exceeds `max_diff_distance`.
  if (!chunks) return std::nullopt;
  return merged_text(*chunks, ours_lines, theirs_lines);
}

}  // namespace larkspan::agents
