// Extracting the members of an archive that match DOS-style patterns
// into the working directory, each under its own name without folders.
#ifndef PKUNZIP_EXTRACT_H
#define PKUNZIP_EXTRACT_H

#include <chrono>
#include <string>
#include <vector>

namespace pkunzip {

// No member is written whose bytes, as they arrive, pass this bound: a
// description is a few hundred bytes, and a member can claim any size.
constexpr std::size_t member_limit = 1 << 20;

// How long one pkunzip run may take in all, outside readers included:
// well below the time notalis gives an extractor by default (60 s), so
// that pkunzip ends by itself and cleans up after itself first.
constexpr int run_time_limit_seconds = 40;

struct request {
  std::string archive;  // as the command line names it, for messages
  // Where the archive is read from, when not by `archive`: a name that
  // reaches only the file held open since it was checked.
  std::string source;
  const std::string& read_from() const { return source.empty() ? archive : source; }
  std::vector<std::string> patterns;
  bool overwrite = false;                          // -o: replace a file of the same name
  std::chrono::steady_clock::time_point deadline;  // when the run must be over
};

struct report {
  int matched = 0;              // names that matched a pattern
  int written = 0;              // members written
  bool unreadable = false;      // the archive could not be read, or not to its end
  bool damaged = false;         // its structure is cut or broken, or a member failed its check
  bool not_an_archive = false;  // no reader recognised the file as an archive at all
  bool bounded = false;         // a bound of the run was reached: the rest was skipped
};

// Extracts what `req` asks for, reporting each written member on
// standard output and each problem on standard error.
report extract(const request& req);

}  // namespace pkunzip

#endif
