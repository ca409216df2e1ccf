// Raw lines out of bytes that come a block at a time: the one splitter
// of listing text, which the run reads its listing with and the tests,
// the property test and the fuzzer split their text with. A raw line is
// as the file holds it: up to and including its LF (a CR before it
// kept), or the text's last bytes when they have no LF.
#ifndef NOTALIS_TEXT_LINE_SPLITTER_H
#define NOTALIS_TEXT_LINE_SPLITTER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace notalis {

// The length of the raw line at the front of `bytes`, its LF included; 0
// when they hold no LF (the line may go on in the bytes that follow).
inline std::size_t raw_line_length(std::string_view bytes) {
  const void* lf = bytes.empty() ? nullptr : std::memchr(bytes.data(), '\n', bytes.size());
  return lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
}

// True when `bytes` end in CR LF: two compares, which every line of a
// listing pays.
inline bool ends_in_cr_lf(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[bytes.size() - 1] == '\n' && bytes[bytes.size() - 2] == '\r';
}

class line_splitter {
 public:
  // The next raw line, valid until the next call: most often a view into
  // the block that holds it, so that it is never copied; a line that runs
  // over the end of a block is put together first. `next_block` gives the
  // bytes that follow (valid until it is called again), nothing at the
  // end. False at the end of the bytes.
  template <class NextBlock>
  bool read_line(std::string_view& raw, NextBlock&& next_block) {
    if (std::size_t n = raw_line_length(pending_)) {
      raw = {pending_.data(), n};
      pending_.remove_prefix(n);
      return true;
    }
    return read_over_blocks(raw, next_block);
  }

  // The raw lines from here on that lie one after another in the block
  // that holds them, as long as each begins with white space and ends in
  // CR LF: one view, valid until the next read (empty when there is
  // none), and how many lines it holds. True when the line after them is
  // in the block and begins with no white space.
  bool read_indented_run(std::string_view& run, long& lines) {
    const char* start = pending_.data();
    const char* end = start + pending_.size();
    const char* p = start;
    lines = 0;
    while (p != end && blank_or_control(*p)) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (lf == nullptr || lf == p || static_cast<const char*>(lf)[-1] != '\r') break;
      p = static_cast<const char*>(lf) + 1;
      ++lines;
    }
    run = {start, static_cast<std::size_t>(p - start)};
    pending_.remove_prefix(run.size());
    return p != end && !blank_or_control(*p);
  }

 private:
  // Out of line: one line in a block's worth goes over its end.
  template <class NextBlock>
  [[gnu::noinline]] bool read_over_blocks(std::string_view& raw, NextBlock& next_block) {
    joined_.clear();
    for (;;) {
      if (std::size_t n = raw_line_length(pending_)) {
        if (joined_.empty()) {
          raw = pending_.substr(0, n);
        } else {
          joined_.append(pending_.substr(0, n));
          raw = joined_;
        }
        pending_.remove_prefix(n);
        return true;
      }
      // The line goes on in the next block, if there is one.
      joined_.append(pending_);
      pending_ = {};
      if (ended_) break;
      pending_ = next_block();
      ended_ = pending_.empty();
    }
    raw = joined_;
    return !joined_.empty();
  }

  // A blank or one of the controls from tab to CR: the white space an
  // indented line begins with.
  static constexpr bool blank_or_control(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  std::string_view pending_;  // what the newest block holds beyond the lines given
  std::string joined_;        // a line over the end of a block
  bool ended_ = false;        // the bytes' end was met
};

// Every raw line of a text held whole, in order, each handed to `each`.
template <class Each>
void for_each_raw_line(std::string_view bytes, Each&& each) {
  line_splitter lines;
  bool given = false;
  auto block = [&]() -> std::string_view {
    if (given) return {};
    given = true;
    return bytes;
  };
  std::string_view raw;
  while (lines.read_line(raw, block)) each(raw);
}

}  // namespace notalis

#endif
