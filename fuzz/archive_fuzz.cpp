// The extractor's archive handling: whatever the archive holds, only
// plain regular files of at most the member bound appear, and only in
// the working directory; its test (pkunzip -t) reads it and writes
// nothing. Built as reader_fuzz, the same with the outside readers on
// PATH: every archive libarchive cannot read goes through their
// listings, their output pipes and their private folders.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkunzip/extract.h"
#include "pkunzip/test_archive.h"

namespace fs = std::filesystem;

namespace {

fs::path top;  // holds the archive, and work/ where members go

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char templ[] = "/tmp/notalis-fuzz.XXXXXX";
  top = ::mkdtemp(templ);
  fs::create_directory(top / "work");
  fs::current_path(top / "work");
#ifdef FUZZ_THROUGH_READERS
  ::setenv("PATH", "/usr/bin:/bin", 1);
#else
  // The archive handling inside the process is what is fuzzed: no outside
  // reader is found.
  ::setenv("PATH", "/nonexistent", 1);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fs::path archive = top / "A.ZIP";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  pkunzip::request req;
  req.archive = archive.string();
  req.patterns = {"*.DIZ", "*.SDI"};
  req.overwrite = true;
  // As pkunzip's own run has it: without it every archive is past its
  // time at once, and nothing after the first header is read.
  req.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(pkunzip::run_time_limit_seconds);
  pkunzip::report rep = pkunzip::extract(req);
  int found = 0;
  for (const auto& entry : fs::directory_iterator(top / "work")) {
    check(fs::is_regular_file(fs::symlink_status(entry)));
    check(fs::file_size(entry) <= pkunzip::member_limit);
    fs::remove(entry);
    ++found;
  }
  check(found == rep.written);
  for (const auto& entry : fs::directory_iterator(top)) {
    std::string name = entry.path().filename().string();
    check(name == "A.ZIP" || name == "work");
  }
  // The test reads the same archive through and writes nothing at all.
  pkunzip::test_report tested =
      pkunzip::test_archive(archive.string(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  check(tested.whole || !tested.reason.empty());
  check(fs::is_empty(top / "work"));
  return 0;
}
