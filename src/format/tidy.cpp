#include "format/tidy.h"

#include <algorithm>
#include <map>

#include "format/dos_text.h"

namespace notalis {

namespace {

// True when `text` is valid UTF-8 (no overlong forms, no surrogates) and
// holds at least one character beyond ASCII.
bool is_utf8_beyond_ascii(std::string_view text) {
  bool beyond = false;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = utf8_length(text, i);
    if (length == 0) return false;
    beyond = true;
    i += length;
  }
  return beyond;
}

// CP437 for UTF-8 text: each character as the CP437 byte that shows it,
// "?" where CP437 has none.
std::string utf8_to_cp437(std::string_view text) {
  static const std::map<std::string, char> bytes = [] {
    std::map<std::string, char> of;
    for (int b = 0x80; b <= 0xff; ++b)
      of.emplace(cp437_to_utf8(std::string(1, static_cast<char>(b))), static_cast<char>(b));
    return of;
  }();
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    std::string character(text.substr(i, length));
    i += length;
    if (length == 1) {
      out += character;
      continue;
    }
    auto found = bytes.find(character);
    out += found == bytes.end() ? '?' : found->second;
  }
  return out;
}

// ASCII letters and digits, and CP437's accented letters.
bool holds_letter_or_digit(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0x80 && b <= 0xa5);
  });
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The line without escape sequences and control bytes, its tabs expanded.
std::string without_controls(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      ++i;
      if (i == line.size()) break;
      unsigned char kind = static_cast<unsigned char>(line[i]);
      if (kind == '[') {
        // CSI: parameter bytes, intermediate bytes, one final byte.
        ++i;
        while (i < line.size() && line[i] >= 0x30 && line[i] <= 0x3f) ++i;
        while (i < line.size() && line[i] >= 0x20 && line[i] <= 0x2f) ++i;
        if (i < line.size() && line[i] >= 0x40 && line[i] <= 0x7e) ++i;
      } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A control string: up to BEL (an OSC's) or ST (ESC \).
        ++i;
        while (i < line.size() && line[i] != '\a' && !(line[i] == 0x1b && i + 1 < line.size() && line[i + 1] == '\\'))
          ++i;
        if (i < line.size()) i += line[i] == '\a' ? 1 : 2;
      } else {
        // Intermediate bytes, then the final byte.
        while (i < line.size() && line[i] >= 0x20 && line[i] <= 0x2f) ++i;
        if (i < line.size() && line[i] >= 0x30 && line[i] <= 0x7e) ++i;
      }
      continue;
    }
    ++i;
    if (c == '\t') {
      out.append(8 - out.size() % 8, ' ');
    } else if (!is_control(c)) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string_view without_end_blanks(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

// The line in pieces of at most `width` columns.
void wrap_into(std::string_view line, std::size_t width, std::vector<std::string>& out) {
  while (line.size() > width) {
    std::size_t blank = line.find_last_of(' ', width);
    std::size_t cut = blank == std::string_view::npos ? width : blank;
    std::string_view head = without_end_blanks(line.substr(0, cut));
    // A line of blanks before its first word is cut, not broken.
    if (head.empty()) cut = width, head = line.substr(0, width);
    out.emplace_back(head);
    line.remove_prefix(cut);
    // The rest starts with its next word.
    if (cut == blank)
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Blanks past the width were all the line had left.
    if (line.empty()) return;
  }
  out.emplace_back(line);
}

}  // namespace

std::vector<std::string> tidied_description(const std::vector<std::string>& lines, const tidy_rules& rules) {
  if (!rules.any()) return lines;
  std::vector<std::string> text;
  for (const std::string& line : lines) text.push_back(line.ends_with('\n') ? line.substr(0, line.size() - 1) : line);
  if (rules.tidy) {
    std::string whole;
    for (const std::string& line : text) whole += line + "\n";
    if (is_utf8_beyond_ascii(whole)) {
      for (std::string& line : text) line = utf8_to_cp437(line);
    }
    std::vector<std::string> clean;
    for (const std::string& line : text) {
      std::string kept(without_end_blanks(without_controls(line)));
      // One blank line at most between lines of text, none at the top.
      if (kept.empty() && (clean.empty() || clean.back().empty())) continue;
      clean.push_back(std::move(kept));
    }
    while (!clean.empty() && clean.back().empty()) clean.pop_back();
    // Art borders and blank lines before the title are no entry text.
    auto title = std::find_if(clean.begin(), clean.end(), holds_letter_or_digit);
    if (title != clean.end()) clean.erase(clean.begin(), title);
    text = std::move(clean);
  }
  if (rules.width > 0) {
    std::vector<std::string> wrapped;
    for (const std::string& line : text) wrap_into(line, rules.width, wrapped);
    text = std::move(wrapped);
  }
  if (rules.max_lines > 0 && text.size() > rules.max_lines) text.resize(rules.max_lines);
  for (std::string& line : text) line += "\n";
  return text;
}

}  // namespace notalis
