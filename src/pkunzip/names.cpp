#include "pkunzip/names.h"

#include "format/ascii.h"
#include "format/dos_text.h"
#include "platform/console.h"

#include <cstdio>

namespace pkunzip {

bool dos_match(std::string_view pattern, std::string_view name) {
  // Iterative glob with one backtrack point: linear enough for any name.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || notalis::ascii_lower(pattern[p]) == notalis::ascii_lower(name[n]))) {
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
  return p == pattern.size();
}

std::string fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = notalis::ascii_lower(c);
  return folded;
}

std::string_view last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int depth_of(std::string_view path) {
  int depth = 0;
  bool in_name = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    bool separator = path[i] == '/' || path[i] == '\\';
    if (separator && in_name) ++depth;
    in_name = !separator;
  }
  // A trailing separator closed no folder of its own.
  if (!path.empty() && !in_name && depth > 0) --depth;
  return depth;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string literal_for_unzip(std::string_view name) {
  std::string literal;
  for (char c : name) {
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
    if (std::size_t length = utf8 ? notalis::printable_utf8_length(text, i) : 0) {
      safe.append(text.substr(i, length));
      i += length - 1;
      continue;
    }
    switch (c) {
#ifdef _WIN32
      case '\\': safe += c; continue;
#else
      case '\\': safe += "\\\\"; continue;
#endif
      case '\a': safe += "\\a"; continue;
      case '\b': safe += "\\b"; continue;
      case '\f': safe += "\\f"; continue;
      case '\n': safe += "\\n"; continue;
      case '\r': safe += "\\r"; continue;
      case '\t': safe += "\\t"; continue;
      case '\v': safe += "\\v"; continue;
      default: break;
    }
    if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      safe += escaped;
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace pkunzip
