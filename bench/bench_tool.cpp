// Makes the boards the benchmarks measure.
//
//   bench_tool listing LINES PATH [PRESENT]   a listing of about LINES lines:
//                                             entries of three lines, names
//                                             F000000.ZIP on; the first
//                                             PRESENT entries named P*.ZIP
//   bench_tool uploads COUNT FOLDER [PREFIX]  COUNT small files PREFIX*.ZIP
//                                             (default F, the listed names)
//   bench_tool zips COUNT FOLDER [old]        COUNT ZIPs P*.ZIP with a FILE_ID.DIZ
//                                             (with "old", whose first line is
//                                             the listing's: nothing changes)
//   bench_tool bigzip PATH MEGABYTES MEMBERS  a stored ZIP of MEMBERS members
//                                             and FILE_ID.DIZ at its end
//   bench_tool read FOLDER                    reads the FILE_ID.DIZ of every
//                                             ZIP in FOLDER in this one
//                                             process with libarchive: what
//                                             an archive costs without a
//                                             process of its own
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Zero-padded to six digits, so prefix F and 7 give F000007.ZIP, 11 characters. Every board maker
// goes through here, which keeps listed names and file names in step.
std::string number(const char* prefix, long i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%06ld.ZIP", prefix, i);
  return name;
}

// The name is padded to 16 columns; size, date and blanks take 17 more, so the text starts at
// column 34. An 11-character name gets 5 blanks. A name must not pass 16 characters: the
// subtraction is unsigned and would wrap to a huge count.
std::string entry_line(const std::string& name, const std::string& text) {
  std::string line = name;
  line.append(21 - name.size() - 5, ' ');
  line += "12345  01-15-93  " + text + "\r\n";
  return line;
}

int make_listing(long lines, const char* path, long present) {
  std::ofstream out(path, std::ios::binary);
  out << "\xc4\xc4\xc4 Benchmark board \xc4\xc4\xc4\r\n";
  // 31 blanks and "| " put the continuation text at column 34 too, under the description.
  const std::string pad(31, ' ');
  // Rounds up to whole entries: 10 lines asked for give 4 entries, 12 lines, after the heading.
  for (long i = 0; i * 3 < lines; ++i) {
    std::string name = i < present ? number("P", i) : number("F", i);
    out << entry_line(name, "Old description of file " + std::to_string(i)) << pad << "| Uploaded by: Sysop\r\n"
        << pad << "| Downloaded: [" << i % 97 << "]\r\n";
  }
  // Stream errors stick, so this one test also reports a failed open or an earlier failed write.
  return out.flush() ? 0 : 1;
}

int make_uploads(long count, const std::string& folder, const char* prefix) {
  for (long i = 0; i < count; ++i) {
    std::ofstream out(folder + "/" + number(prefix, i), std::ios::binary);
    out << "x";
    if (!out) return 1;
  }
  return 0;
}

// The entry is made and freed here; the archive stays the caller's, open for further members.
void add_member(struct archive* a, const std::string& name, const std::string& data) {
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  // The size is declared before the header goes out, so it has to be that of the data written
  // after it.
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
}

// Never returns a failed archive: if the path cannot be opened the process exits with 1. The
// caller closes and frees the result.
struct archive* new_zip(const std::string& path, bool stored) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Options apply to a format already set, and must be in place before the archive is opened.
  if (stored) archive_write_set_options(a, "zip:compression=store");
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return a;
}

int make_zips(long count, const std::string& folder, bool old) {
  for (long i = 0; i < count; ++i) {
    struct archive* a = new_zip(folder + "/" + number("P", i), false);
    add_member(a, "README.TXT", "Read me first.\r\n");
    // With old, the first line is word for word what make_listing writes for entry i, so both must
    // change together.
    add_member(a, "FILE_ID.DIZ",
               (old ? "Old" : "New") + std::string(" description of file ") + std::to_string(i) +
                   "\r\nSecond line of the description\r\nThird line\r\n");
    archive_write_close(a);
    archive_write_free(a);
  }
  return 0;
}

int make_bigzip(const char* path, long megabytes, long members) {
  struct archive* a = new_zip(path, true);
  // One block serves every member, so memory holds a single member's data. The division rounds
  // down: 1 megabyte over 3 members gives 349525 bytes each. members must not be 0.
  std::string block(static_cast<std::size_t>(megabytes * 1024 * 1024 / members), '\0');
  unsigned seed = 1;
  // A fixed seed gives the same bytes on each run. Unsigned overflow wraps by rule, and the shift
  // skips the weak low bits: the first seed, 1103527590, yields 16838, stored as byte 0xC6.
  for (char& c : block) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  for (long i = 0; i < members; ++i) add_member(a, "DATA/" + number("D", i), block);
  add_member(a, "FILE_ID.DIZ", "A big archive\r\nwith its description at the end\r\n");
  archive_write_close(a);
  archive_write_free(a);
  return 0;
}

int read_descriptions(const std::string& folder) {
  std::vector<std::string> zips;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".ZIP") zips.push_back(entry.path().string());
  std::size_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (const std::string& zip : zips) {
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, zip.c_str(), 1 << 16) != ARCHIVE_OK) {
      std::fprintf(stderr, "%s: %s\n", zip.c_str(), archive_error_string(a));
      return 1;
    }
    struct archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      // Going on without reading is fine: the next header call skips the member's data.
      if (std::strcmp(archive_entry_pathname(entry), "FILE_ID.DIZ") != 0) continue;
      // The count is signed because libarchive returns 0 at the member's end and a negative value
      // on error; both end the loop.
      for (la_ssize_t n; (n = archive_read_data(a, buffer.data(), buffer.size())) > 0;)
        total += static_cast<std::size_t>(n);
    }
    archive_read_free(a);
  }
  std::printf("%zu archives, %zu description bytes\n", zips.size(), total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "listing")
    return make_listing(std::atol(args[1].c_str()), args[2].c_str(), args.size() > 3 ? std::atol(args[3].c_str()) : 0);
  if (args.size() >= 3 && args[0] == "uploads")
    return make_uploads(std::atol(args[1].c_str()), args[2], args.size() > 3 ? args[3].c_str() : "F");
  if (args.size() == 2 && args[0] == "read") return read_descriptions(args[1]);
  // A fourth word other than "old" matches no command and ends at the usage message with status 2.
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "old")) && args[0] == "zips")
    return make_zips(std::atol(args[1].c_str()), args[2], args.size() == 4);
  if (args.size() == 4 && args[0] == "bigzip")
    return make_bigzip(args[1].c_str(), std::atol(args[2].c_str()), std::atol(args[3].c_str()));
  std::fprintf(stderr, "usage: see the head of bench_tool.cpp\n");
  return 2;
}
