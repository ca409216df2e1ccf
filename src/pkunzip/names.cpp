/*
 * Matches, folds, checks and escapes member names, working on bytes and decoding UTF-8 only where
 * letter case or display needs it. A stored path is cut to its last component, and writable_name
 * then tests that component against a chain of rules in which the first one broken supplies the
 * reason; plain_name is the same test with the added demand that nothing was cut off. Folding goes
 * byte or character by character through decode_utf8, windows_upper and append_utf8. The functions
 * keep no state between calls.
 */
#include "pkunzip/names.h"

#include "format/dos_text.h"
#include "platform/console.h"
#include "text/ascii.h"

#include <algorithm>
#include <cstdio>

namespace pkunzip {

// When a literal fails, the latest "*" takes one more byte and matching restarts just after it.
// For "F*.DIZ" on "F.DIZ.DIZ", the star first takes nothing and ".DIZ" matches at 1, but the
// pattern ends with name left over, so resume moves on until ".DIZ" matches at 5. Earlier stars
// need no retry, since giving them more would only leave less for the later ones. "?" takes one
// byte.
bool dos_match(std::string_view pattern, std::string_view name) {
  // Iterative glob with one backtrack point: linear enough for any name.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison, or a "*" in the name would use it up as an
    // ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || notalis::ascii_lower(pattern[p]) == notalis::ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so whatever is left of the pattern after trailing stars has nothing
  // to match.
  return p == pattern.size();
}

namespace {

// The upper case Windows gives a letter; every other character as it is.
char32_t windows_upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0xb5) return c;
  if (c == 0xb5) return 0x39c;
  // 0xf7 is the division sign, which lies among the small letters but has no capital; subtracting
  // would turn it into the multiplication sign.
  if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 0x20;
  if (c == 0xff) return 0x178;
  // Latin Extended-A: pairs, the capital first, but for the two runs
  // where it comes second.
  if ((c >= 0x100 && c <= 0x12f) || (c >= 0x132 && c <= 0x137) || (c >= 0x14a && c <= 0x177)) return c & ~char32_t(1);
  // Here capitals are odd: 0x142 becomes 0x141, where clearing the low bit would leave it
  // unchanged.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) return (c & 1) ? c : c - 1;
  if (c == 0x3ac) return 0x386;
  if (c >= 0x3ad && c <= 0x3af) return c - 0x25;
  // The final sigma must be caught before the range below, which would send it to 0x3a2 instead of
  // the capital sigma 0x3a3.
  if (c == 0x3c2) return 0x3a3;
  if (c >= 0x3b1 && c <= 0x3cb) return c - 0x20;
  if (c == 0x3cc) return 0x38c;
  if (c == 0x3cd || c == 0x3ce) return c - 0x3f;
  if (c >= 0x430 && c <= 0x44f) return c - 0x20;
  if (c >= 0x450 && c <= 0x45f) return c - 0x50;
  return c;
}

// Expects a complete, valid sequence of 2, 3 or 4 bytes; any length but 2 and 3 is read as 4, so
// ASCII must not come here. The bytes c3 bc give (3 << 6) | 0x3c = 0xfc.
char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  if (length == 2) return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
  if (length == 3) return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
  return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace

// The byte 0x84, CP437 for a with diaeresis, becomes 0xe4, then 0xc4, and is written as c3 84. The
// same letter stored in UTF-8 ends as the same bytes, so both spellings share one fold.
std::string fold(std::string_view name) {
  std::string folded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::size_t length = notalis::utf8_length(name, i)) {
      append_utf8(folded, windows_upper(decode_utf8(name, i, length)));
      // The loop's own ++i steps over the last byte of the character.
      i += length - 1;
    } else if (static_cast<unsigned char>(name[i]) >= 0x80) {
      std::string as_unicode = notalis::cp437_to_utf8(name.substr(i, 1));
      append_utf8(folded, windows_upper(decode_utf8(as_unicode, 0, as_unicode.size())));
    } else {
      folded += notalis::ascii_upper(name[i]);
    }
  }
  return folded;
}

namespace {

bool drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && notalis::ascii_lower(path[0]) >= 'a' &&
         notalis::ascii_lower(path[0]) <= 'z';
}

// "CON", "COM1" and the others, whatever follows the first dot: Windows
// opens the device for any of them (blanks before the dot aside).
bool device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) c = notalis::ascii_upper(c);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == device) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  // What follows the three letters must be exactly one digit: "COM10" leaves "10" and "LPT" leaves
  // nothing, so neither is a device.
  std::string_view number = std::string_view(upper).substr(3);
  // A digit, or a superscript one, two or three: in UTF-8, in CP437 (only
  // the two) and in the ANSI code page a Windows name may be read in.
  for (std::string_view digit : {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3", "\xfd", "\xb9", "\xb2", "\xb3"})
    if (number == digit) return true;
  return number.size() == 1 && number[0] >= '0' && number[0] <= '9';
}

}  // namespace

std::string_view last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) return path.substr(slash + 1);
  // A drive is dropped only when no separator was found. "C:x.DIZ" gives "x.DIZ", but "a\C:x.DIZ"
  // keeps "C:x.DIZ", which writable_name then refuses for its colon.
  return drive_prefix(path) ? path.substr(2) : path;
}

std::optional<std::string> writable_name(std::string_view stored, std::string& why) {
  std::string_view name = last_component(stored);
  why.clear();
  // name.empty() has to come first: an empty `stored` gives an empty name, and calling back() on
  // it would be undefined. The separator tests refuse "sub/", which last_component would reduce to
  // "sub".
  if (name.empty() || name == "." || name == ".." || stored.back() == '/' || stored.back() == '\\') {
    why = "no file name of its own";
  } else if (name.find(':') != std::string_view::npos) {
    why = "a colon in the name (a drive or a stream on Windows)";
  } else if (std::any_of(name.begin(), name.end(), [](char c) {
               unsigned char byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
             })) {
    why = "a control byte in the name";
  } else if (name.find_first_of("<>\"|?*") != std::string_view::npos) {
    why = "a character Windows forbids in names";
  } else if (name.back() == '.' || name.back() == ' ') {
    why = "the name ends in a dot or a blank";
  } else if (device_name(name)) {
    why = "a device name on Windows";
  }
  if (!why.empty()) return std::nullopt;
  return std::string(name);
}

int depth_of(std::string_view path) {
  int depth = 0;
  bool in_name = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    bool separator = path[i] == '/' || path[i] == '\\';
    // Only a separator that ends a name counts, so a leading or doubled one adds nothing:
    // "/tmp/evil/x.DIZ" has depth 2. ".." counts as a name like any other.
    if (separator && in_name) ++depth;
    in_name = !separator;
  }
  // A trailing separator closed no folder of its own.
  if (!path.empty() && !in_name && depth > 0) --depth;
  return depth;
}

bool plain_name(std::string_view name) {
  std::string why;
  std::optional<std::string> writable = writable_name(name, why);
  // The comparison turns away names that are writable only after a cut, such as "a/b", which would
  // be written as "b".
  return writable && *writable == name;
}

std::string literal_for_unzip(std::string_view name) {
  std::string literal;
  for (char c : name) {
    // An empty `literal` means this is the first character, the only place where "-" could start
    // an option. "]" needs no brackets, as it is special only after an opening one.
    if (c == '*' || c == '?' || c == '[' || (c == '-' && literal.empty())) {
      literal += '[';
      literal += c;
      literal += ']';
    } else {
      literal += c;
    }
  }
  return literal;
}

bool messages_in_utf8() {
#ifdef _WIN32
  return true;
#else
  return notalis::locale_says_utf8();
#endif
}

std::string safe_text(std::string_view text, bool utf8) {
  std::string safe;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    unsigned char byte = static_cast<unsigned char>(c);
    // When no printable character starts here, just this one byte is handled below and the next is
    // looked at afresh, so the bytes c2 9b come out as two escapes.
    if (std::size_t length = utf8 ? notalis::printable_utf8_length(text, i) : 0) {
      safe.append(text.substr(i, length));
      i += length - 1;
      continue;
    }
    // Each `continue` goes on to the next byte of the text, past the octal escape below; only
    // `default` reaches it.
    switch (c) {
#ifdef _WIN32
      case '\\':
        safe += c;
        continue;
#else
      case '\\':
        safe += "\\\\";
        continue;
#endif
      case '\a':
        safe += "\\a";
        continue;
      case '\b':
        safe += "\\b";
        continue;
      case '\f':
        safe += "\\f";
        continue;
      case '\n':
        safe += "\\n";
        continue;
      case '\r':
        safe += "\\r";
        continue;
      case '\t':
        safe += "\\t";
        continue;
      case '\v':
        safe += "\\v";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      // Three octal digits are always written, so a digit that follows in the name cannot be taken
      // for part of the escape. The longest, "\377", needs five bytes with its terminator.
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      safe += escaped;
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace pkunzip
