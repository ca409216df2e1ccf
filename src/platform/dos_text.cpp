#include "platform/dos_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace notalis {

void dos_line_decoder::decode(std::string& block) {
  if (ended_) {
    block.clear();
    return;
  }
  if (rule_ == sub_rule::ends_text) {
    std::size_t sub = block.find('\x1a');
    if (sub != std::string::npos) {
      block.resize(sub);
      ended_ = true;
    }
  }
}

void dos_line_decoder::drop_carriage_returns(std::string& line) {
  // The common case, a single CR before the line end, costs one search.
  std::size_t body = line.size() >= 2 && line.back() == '\n' && line[line.size() - 2] == '\r' ? line.size() - 2
                                                                                            : line.size();
  if (std::memchr(line.data(), '\r', body) == nullptr) {
    if (body != line.size()) line.erase(body, 1);
    return;
  }
  std::size_t out = 0;
  for (char c : line)
    if (c != '\r') line[out++] = c;
  line.resize(out);
}

namespace {

// The first carriage return or line feed in [p, end), or end.
const char* find_line_byte(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; p < end; ++p)
    if (*p == '\r' || *p == '\n') return p;
  return end;
}

}  // namespace

bool dos_line_decoder::take(std::string_view& in, std::string& line) {
  // A line wholly inside the block, ending in LF or CR LF with no other
  // CR, is found in one pass and copied once.
  if (line.empty()) {
    const char* start = in.data();
    const char* end = start + in.size();
    const char* hit = find_line_byte(start, end);
    if (hit != end && *hit == '\n') {
      line.assign(start, static_cast<std::size_t>(hit - start + 1));
      in.remove_prefix(line.size());
      return true;
    }
    if (hit + 1 < end && hit[1] == '\n') {
      line.assign(start, static_cast<std::size_t>(hit - start));
      line.push_back('\n');
      in.remove_prefix(static_cast<std::size_t>(hit - start + 2));
      return true;
    }
  }
  const void* lf = std::memchr(in.data(), '\n', in.size());
  std::size_t n = lf == nullptr ? in.size() : static_cast<const char*>(lf) - in.data() + 1;
  line.append(in.data(), n);
  in.remove_prefix(n);
  if (lf == nullptr) return false;
  drop_carriage_returns(line);
  return true;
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

std::vector<std::string> split_dos_lines(std::string_view bytes, sub_rule rule) {
  std::vector<std::string> lines;
  dos_line_decoder decoder(rule);
  std::string text(bytes);
  decoder.decode(text);
  std::string_view in = text;
  std::string line;
  while (!in.empty()) {
    if (dos_line_decoder::take(in, line)) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  dos_line_decoder::drop_carriage_returns(line);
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
