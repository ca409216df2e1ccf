/*
 * Turns text with DOS line ends into lines ending in "\n", and back again. For decoding, each
 * block goes through decode, then take is called until the block is used up, and finish_last
 * treats a last line without "\n". The decoder remembers only that the text has ended; the
 * unfinished line is the caller's to carry between blocks.
 */
#include "platform/dos_text.h"

#include <cstring>

namespace notalis {

namespace {

void drop_carriage_returns(std::string& line) {
  std::size_t out = 0;
  for (char c : line)
    if (c != '\r') line[out++] = c;
  line.resize(out);
}

}  // namespace

void dos_line_decoder::decode(std::string& block) {
  // After a 0x1a byte under the dos rule, every later block comes out empty.
  if (ended_) {
    block.clear();
    return;
  }
  if (rule_ == text_rule::dos) {
    std::size_t sub = block.find('\x1a');
    if (sub != std::string::npos) {
      block.resize(sub);
      ended_ = true;
    }
  }
}

// False means that line is unfinished: pass it again with the next block. So "ab\r" followed by
// "\n" still becomes "ab\n", though the pair was cut in two.
bool dos_line_decoder::take(std::string_view& in, std::string& line) const {
  const void* lf = std::memchr(in.data(), '\n', in.size());
  std::size_t n = lf == nullptr ? in.size() : static_cast<std::size_t>(static_cast<const char*>(lf) - in.data()) + 1;
  line.append(in.data(), n);
  in.remove_prefix(n);
  if (lf == nullptr) return false;
  // For "a\rb\r\n" the dos rule gives "ab\n"; otherwise only the "\r" right before the "\n" goes,
  // giving "a\rb\n".
  if (rule_ == text_rule::dos) {
    if (std::memchr(line.data(), '\r', line.size()) != nullptr) drop_carriage_returns(line);
  } else if (line.size() >= 2 && line[line.size() - 2] == '\r') {
    line.erase(line.size() - 2, 1);
  }
  return true;
}

void dos_line_decoder::finish_last(std::string& line) const {
  if (rule_ == text_rule::dos) drop_carriage_returns(line);
}

void append_one_dos_line(std::string& out, std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    out.append(line.data(), line.size() - 1);
    out.append("\r\n", 2);
  } else {
    out.append(line);
  }
}

void append_dos_line(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    if (lf == nullptr) {
      out.append(text);
      return;
    }
    std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    out.append(text.data(), n);
    out.append("\r\n", 2);
    text.remove_prefix(n + 1);
  }
}

std::vector<std::string> split_dos_lines(std::string_view bytes, text_rule rule) {
  std::vector<std::string> lines;
  dos_line_decoder decoder(rule);
  std::string text(bytes);
  decoder.decode(text);
  std::string_view in = text;
  std::string line;
  while (!in.empty()) {
    if (decoder.take(in, line)) {
      lines.push_back(std::move(line));
      // A moved-from string has no promised content, so it is emptied before take appends to it.
      line.clear();
    }
  }
  decoder.finish_last(line);
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string as_dos_text(std::string_view bytes, bool* after_cr) {
  std::string out;
  out.reserve(bytes.size());
  // Carries the state between pieces: "a\r" and then "\nb" join to "a\r\nb", with no second "\r"
  // put in.
  bool cr = after_cr != nullptr && *after_cr;
  for (char c : bytes) {
    if (c == '\n' && !cr) out.push_back('\r');
    out.push_back(c);
    cr = c == '\r';
  }
  if (after_cr != nullptr) *after_cr = cr;
  return out;
}

}  // namespace notalis
