// The change from one text to another as `diff -u` shows it: hunks of
// removed and added lines with three lines of context, which `patch`
// applies. Pure functions over lines as the file holds them (line ends
// kept).
#ifndef NOTALIS_FORMAT_LINE_DIFF_H
#define NOTALIS_FORMAT_LINE_DIFF_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace notalis {

// The lines of `text`, each with its line end; the last without one when
// the text ends so.
std::vector<std::string_view> lines_of(std::string_view text);

// One line of a hunk: ' ' context, '-' removed, '+' added.
struct diff_line {
  char kind;
  std::string_view text;
};

struct diff_hunk {
  std::size_t old_start = 0, old_count = 0;  // 1-based, as a hunk header counts
  std::size_t new_start = 0, new_count = 0;
  std::vector<diff_line> lines;
};

// The hunks that turn `old_lines` into `new_lines`, `context` lines of
// context around each change. The change is found line by line, the
// nearest place where the texts agree again taken after each difference:
// a listing's changes are entries rewritten in place, a few lines each,
// so the diff is small, though not always the smallest there is. Equal
// texts give no hunk.
std::vector<diff_hunk> line_diff(const std::vector<std::string_view>& old_lines,
                                 const std::vector<std::string_view>& new_lines, std::size_t context = 3);

// The unified diff: "--- OLD", "+++ NEW", then each hunk, each line shown
// by `show` (its text with the line end cut off; the line end written
// after it is "\n"), a line without a line end followed by "\ No newline
// at end of file". Empty when there are no hunks.
std::string unified_diff(const std::vector<diff_hunk>& hunks, std::string_view old_name, std::string_view new_name,
                         const std::function<std::string(std::string_view)>& show);

}  // namespace notalis

#endif
