#include "format/line_diff.h"

#include <algorithm>
#include <string>

namespace notalis {

namespace {

// How far ahead the texts are searched for agreement after a difference,
// in lines of each, before the lines are taken as replaced one by one.
constexpr std::size_t search_lines = 400;

// Lines that agree again, and go on agreeing for a few lines (or to the
// end): a blank line alone is no sign that the texts are back in step.
bool in_step(const std::vector<std::string_view>& a, std::size_t i, const std::vector<std::string_view>& b,
             std::size_t j) {
  for (int k = 0; k < 3; ++k, ++i, ++j) {
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i] != b[j]) return false;
  }
  return true;
}

struct edit {
  char kind;
  std::size_t old_at, new_at;  // where the line is, 0-based
};

std::vector<edit> edits_of(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<edit> script;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      script.push_back({' ', i++, j++});
      continue;
    }
    // The nearest point, by lines skipped in both, where they agree again.
    std::size_t skip_a = a.size() - i, skip_b = b.size() - j;
    bool found = false;
    for (std::size_t d = 1; !found && d <= 2 * search_lines; ++d) {
      for (std::size_t x = 0; x <= d; ++x) {
        std::size_t y = d - x;
        if (x > search_lines || y > search_lines || i + x > a.size() || j + y > b.size()) continue;
        if (in_step(a, i + x, b, j + y)) {
          skip_a = x;
          skip_b = y;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      skip_a = std::min<std::size_t>(1, a.size() - i);
      skip_b = std::min<std::size_t>(1, b.size() - j);
    }
    for (std::size_t k = 0; k < skip_a; ++k) script.push_back({'-', i++, j});
    for (std::size_t k = 0; k < skip_b; ++k) script.push_back({'+', i, j++});
  }
  return script;
}

}  // namespace

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

std::vector<diff_hunk> line_diff(const std::vector<std::string_view>& old_lines,
                                 const std::vector<std::string_view>& new_lines, std::size_t context) {
  std::vector<edit> script = edits_of(old_lines, new_lines);
  std::vector<diff_hunk> hunks;
  std::size_t k = 0;
  while (k < script.size()) {
    while (k < script.size() && script[k].kind == ' ') ++k;
    if (k == script.size()) break;
    // From `context` lines before the change to `context` after the last
    // change that lies within twice that of the one before.
    std::size_t from = k >= context ? k - context : 0;
    for (std::size_t back = k; back > from; --back)
      if (script[back - 1].kind != ' ') {
        from = back;
        break;
      }
    std::size_t to = k;
    for (std::size_t equal = 0; to < script.size(); ++to) {
      equal = script[to].kind == ' ' ? equal + 1 : 0;
      if (equal > 2 * context) break;
    }
    // Back to `context` lines of context after the last change.
    std::size_t last = to;
    while (last > k && script[last - 1].kind == ' ') --last;
    to = std::min(script.size(), last + context);
    diff_hunk hunk;
    hunk.old_start = script[from].old_at + 1;
    hunk.new_start = script[from].new_at + 1;
    for (std::size_t n = from; n < to; ++n) {
      const edit& e = script[n];
      if (e.kind != '+') ++hunk.old_count;
      if (e.kind != '-') ++hunk.new_count;
      hunk.lines.push_back({e.kind, e.kind == '+' ? new_lines[e.new_at] : old_lines[e.old_at]});
    }
    // An empty side starts, as diff writes it, at the line before.
    if (hunk.old_count == 0) --hunk.old_start;
    if (hunk.new_count == 0) --hunk.new_start;
    hunks.push_back(std::move(hunk));
    k = to;
  }
  return hunks;
}

std::string unified_diff(const std::vector<diff_hunk>& hunks, std::string_view old_name, std::string_view new_name,
                         const std::function<std::string(std::string_view)>& show) {
  if (hunks.empty()) return {};
  std::string out = "--- " + std::string(old_name) + "\n+++ " + std::string(new_name) + "\n";
  auto range = [](std::size_t start, std::size_t count) {
    return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
  };
  for (const diff_hunk& hunk : hunks) {
    out += "@@ -" + range(hunk.old_start, hunk.old_count) + " +" + range(hunk.new_start, hunk.new_count) + " @@\n";
    for (const diff_line& line : hunk.lines) {
      out += line.kind;
      bool ended = line.text.ends_with('\n');
      out += show(ended ? line.text.substr(0, line.text.size() - 1) : line.text);
      out += ended ? "\n" : "\n\\ No newline at end of file\n";
    }
  }
  return out;
}

}  // namespace notalis
