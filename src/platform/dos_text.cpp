#include "platform/dos_text.h"

#include <cstring>

namespace notalis {

namespace {

// Appends `bytes` less its carriage returns.
void append_without_cr(std::string& line, std::string_view bytes) {
  while (!bytes.empty()) {
    const void* cr = std::memchr(bytes.data(), '\r', bytes.size());
    if (cr == nullptr) {
      line.append(bytes);
      return;
    }
    std::size_t n = static_cast<const char*>(cr) - bytes.data();
    line.append(bytes.substr(0, n));
    bytes.remove_prefix(n + 1);
  }
}

}  // namespace

bool dos_line_decoder::take(std::string_view& in, std::string& line) {
  if (ended_) {
    in = {};
    return false;
  }
  std::string_view piece = in;
  const void* lf = std::memchr(piece.data(), '\n', piece.size());
  if (lf != nullptr)
    piece = piece.substr(0, static_cast<const char*>(lf) - piece.data() + 1);
  if (rule_ == sub_rule::ends_text) {
    const void* sub = std::memchr(piece.data(), '\x1a', piece.size());
    if (sub != nullptr) {
      append_without_cr(line, piece.substr(0, static_cast<const char*>(sub) - piece.data()));
      ended_ = true;
      in = {};
      return false;
    }
  }
  append_without_cr(line, piece);
  in.remove_prefix(piece.size());
  return lf != nullptr;
}

void append_dos_line(std::string& out, std::string_view line) {
  while (!line.empty()) {
    const void* lf = std::memchr(line.data(), '\n', line.size());
    if (lf == nullptr) {
      out.append(line);
      return;
    }
    std::size_t n = static_cast<const char*>(lf) - line.data();
    out.append(line.substr(0, n));
    out.append("\r\n");
    line.remove_prefix(n + 1);
  }
}

std::vector<std::string> split_dos_lines(std::string_view bytes, sub_rule rule) {
  std::vector<std::string> lines;
  dos_line_decoder decoder(rule);
  std::string line;
  while (!bytes.empty()) {
    if (decoder.take(bytes, line)) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string as_dos_text(std::string_view bytes) {
  std::string out;
  for (const std::string& line : split_dos_lines(bytes, sub_rule::ordinary))
    append_dos_line(out, line);
  return out;
}

}  // namespace notalis
