/*
 * Reads JSON text into a tree of values by recursive descent, over a view of the caller's text.
 * One position, shared by the parser's methods, moves forward as each takes its part; the first
 * character of a value decides which method reads it, and arrays and objects call back into the
 * same entry for what they hold. A failure anywhere returns false up the whole chain, and the
 * half-built tree is dropped. Numbers keep their written text beside the double, so that a whole
 * number can later be taken from it exactly.
 */
#include "pkunzip/json.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace pkunzip {

namespace {

class json_parser {
 public:
  explicit json_parser(std::string_view in) : in_(in) {}

  // Expects `out` freshly made, since a null is left at its default kind. The outermost value has
  // depth 0 and one at depth 65 is refused, which bounds the recursion.
  bool parse(json& out, int depth = 0) {
    skip_blanks();
    if (at_ >= in_.size() || depth > 64) return false;
    char c = in_[at_];
    if (c == '{') return parse_object(out, depth);
    if (c == '[') return parse_array(out, depth);
    if (c == '"') {
      out.kind = json::string;
      return parse_string(out.text);
    }
    if (in_.substr(at_, 4) == "true" || in_.substr(at_, 5) == "false") {
      out.kind = json::boolean;
      out.truth = c == 't';
      at_ += out.truth ? 4 : 5;
      return true;
    }
    if (in_.substr(at_, 4) == "null") {
      at_ += 4;
      return true;
    }
    std::size_t start = at_;
    while (at_ < in_.size() && (std::isdigit(static_cast<unsigned char>(in_[at_])) || in_[at_] == '-' ||
                                in_[at_] == '+' || in_[at_] == '.' || in_[at_] == 'e' || in_[at_] == 'E'))
      ++at_;
    // Nothing consumed means no value starts here: the `]` after the comma in `[1,]` ends up here,
    // as does `nul`.
    if (start == at_) return false;
    out.kind = json::number;
    out.text = std::string(in_.substr(start, at_ - start));
    out.value = std::strtod(out.text.c_str(), nullptr);
    return true;
  }

  bool at_end() {
    skip_blanks();
    return at_ == in_.size();
  }

 private:
  void skip_blanks() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\n' || in_[at_] == '\r' || in_[at_] == '\t')) ++at_;
  }

  bool take(char c) {
    skip_blanks();
    if (at_ < in_.size() && in_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Moves past the four digits only when all are valid; on failure the position stays. `00e9`
  // gives 233.
  std::optional<unsigned> hex4() {
    if (at_ + 4 > in_.size()) return std::nullopt;
    unsigned code = 0;
    for (char c : in_.substr(at_, 4)) {
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    at_ += 4;
    return code;
  }

  // The lead byte carries the top bits and each later byte six more: U+00E9 becomes c3 (0xc0 | 3)
  // and a9 (0x80 | 0x29).
  void put_utf8(std::string& out, unsigned code) {
    if (code >= 0x10000) {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  bool parse_string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < in_.size()) {
      char c = in_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= in_.size()) return false;
      char e = in_[at_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          std::optional<unsigned> code = hex4();
          if (!code) return false;
          // A character past U+FFFF comes as two escapes of UTF-16.
          if (*code >= 0xd800 && *code < 0xdc00 && in_.substr(at_, 2) == "\\u") {
            std::size_t back = at_;
            at_ += 2;
            std::optional<unsigned> low = hex4();
            if (low && *low >= 0xdc00 && *low < 0xe000) {
              // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
              put_utf8(out, 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00));
              break;
            }
            // The second escape is no low half, so the loop must read it again as a character of
            // its own, or refuse it if malformed.
            at_ = back;
          }
          put_utf8(out, *code);
          break;
        }
        default:
          out += e;
          break;
      }
    }
    return false;
  }

  bool parse_array(json& out, int depth) {
    out.kind = json::array;
    ++at_;
    if (take(']')) return true;
    do {
      out.items.emplace_back();
      if (!parse(out.items.back(), depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  bool parse_object(json& out, int depth) {
    out.kind = json::object;
    ++at_;
    if (take('}')) return true;
    do {
      skip_blanks();
      std::string key;
      if (at_ >= in_.size() || in_[at_] != '"' || !parse_string(key) || !take(':')) return false;
      // Key and value are added together, so that both lists keep the same index, which `at`
      // relies on.
      out.keys.push_back(std::move(key));
      out.values.emplace_back();
      if (!parse(out.values.back(), depth + 1)) return false;
    } while (take(','));
    return take('}');
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

// With duplicate keys the first wins. The pointer leads into this value's own list, so it must not
// outlive it.
const json* json::at(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &values[i];
  return nullptr;
}

std::optional<std::int64_t> whole_number(const json& value) {
  if (value.kind != json::number || value.text.empty()) return std::nullopt;
  std::int64_t n = 0;
  const char* end = value.text.data() + value.text.size();
  auto [at, error] = std::from_chars(value.text.data(), end, n);
  // Parsing must end exactly at the end of the text: 17.0 stops at the point, and
  // 9223372036854775808 reports an error as out of range.
  if (error != std::errc() || at != end) return std::nullopt;
  return n;
}

std::optional<json> parse_json(std::string_view text) {
  json value;
  json_parser parser(text);
  // The end is checked only after a value was read, which refuses `{} {}`.
  if (!parser.parse(value) || !parser.at_end()) return std::nullopt;
  return value;
}

}  // namespace pkunzip
