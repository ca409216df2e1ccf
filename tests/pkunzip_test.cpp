// The extractor end to end: the real pkunzip on archives the tests make
// and on real distribution archives.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"

using namespace testing_support;

namespace {

const std::string diz = "Space game v1.0\r\nfor two players\r\n";

struct extractor_run {
  temp_folder dir;
  fs::path work() const { return dir.path() / "work"; }
  fs::path archive(const std::string& name = "A.ZIP") const { return dir.path() / name; }
  extractor_run() { fs::create_directory(work()); }

  outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
    std::vector<std::string> line{PKUNZIP_BIN};
    line.insert(line.end(), args.begin(), args.end());
    return run_program(line, {.cwd = work(), .env = std::move(env)});
  }
  outcome run_descriptions(const fs::path& archive) const { return run({"-o", archive.string(), "*.DIZ", "*.SDI"}); }
};

TEST(pkunzip, every_format_and_method_it_reads) {
  for (const char* format : {"zip", "zip-store", "7z", "7z-bzip2", "7z-deflate", "7z-ppmd", "tar", "tar.gz", "tar.bz2",
                             "tar.xz", "tar.zst", "tar.Z"}) {
    extractor_run x;
    // Named as boards name them, whatever the format: the name never decides.
    make_archive(x.archive(), format, {{"README.TXT", "other\n"}, {"FILE_ID.DIZ", diz}});
    outcome r = x.run_descriptions(x.archive());
    EXPECT_EQ(r.status, 0) << format << r.err;
    EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"}) << format;
    EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz) << format;
    EXPECT_EQ(r.out, "  inflating: FILE_ID.DIZ\n") << format;
  }
}

// ZIP methods libarchive's writer does not make: small ZIPs kept with the
// fuzzing seeds.
TEST(pkunzip, zip_bzip2_and_lzma_methods) {
  const fs::path seeds = fs::path(SOURCE_DIR) / "fuzz" / "corpus" / "archive";
  struct {
    const char* file;
    const char* text;
  } cases[] = {{"bzip2.zip", "bz\r\n"}, {"lzma.zip", "lzma\r\n"}};
  for (const auto& c : cases) {
    extractor_run x;
    fs::copy_file(seeds / c.file, x.archive());
    outcome r = x.run_descriptions(x.archive());
    EXPECT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), c.text) << c.file;
  }
}

TEST(pkunzip, patterns_decide_what_is_written) {
  struct {
    const char* name;
    std::vector<member> members;
    std::vector<std::string> written;
    int status;
  } cases[] = {
      {"no_match", {{"README.TXT", "x"}, {"FILE_ID.TXT", "x"}}, {}, 1},
      {"one_of_two_patterns", {{"DESC.SDI", "d"}}, {"DESC.SDI"}, 0},
      {"both", {{"DESC.SDI", "d"}, {"FILE_ID.DIZ", "f"}}, {"DESC.SDI", "FILE_ID.DIZ"}, 0},
      {"lower_case_names", {{"file_id.diz", "f"}}, {"file_id.diz"}, 0},
      {"other_diz_members_too", {{"README.DIZ", "r"}}, {"README.DIZ"}, 0},
      {"folders_dropped", {{"sub/", "", member::folder}, {"sub/FILE_ID.DIZ", "f"}}, {"FILE_ID.DIZ"}, 0},
      {"directory_member_named_like_a_description", {{"X.DIZ/", "", member::folder}}, {}, 1},
  };
  for (const auto& c : cases) {
    extractor_run x;
    make_archive(x.archive(), "zip", c.members);
    outcome r = x.run_descriptions(x.archive());
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    EXPECT_EQ(names_in(x.work()), c.written) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(pkunzip, archives_it_cannot_read_leave_nothing) {
  extractor_run x;
  make_archive(x.archive("GOOD.ZIP"), "zip", {{"FILE_ID.DIZ", std::string(4000, 'x')}});
  std::string good = read_file(x.archive("GOOD.ZIP"));
  write_file(x.archive("EMPTY.ZIP"), "");
  write_file(x.archive("TRUNC.ZIP"), good.substr(0, good.size() / 2));
  std::mt19937 random(7);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  write_file(x.archive("NOISE.ZIP"), noise);
  for (const char* name : {"MISSING.ZIP", "EMPTY.ZIP", "TRUNC.ZIP", "NOISE.ZIP"}) {
    outcome r = x.run_descriptions(x.archive(name));
    EXPECT_NE(r.status, 0) << name;
    EXPECT_TRUE(names_in(x.work()).empty()) << name;
    EXPECT_NE(r.err.find("pkunzip: "), std::string::npos) << name;
  }
}

TEST(pkunzip, damaged_member_leaves_nothing) {
  extractor_run x;
  const std::string text = "FLIP-ME description text\r\n";
  make_archive(x.archive(), "zip-store", {{"FILE_ID.DIZ", text}});
  std::string bytes = read_file(x.archive());
  std::size_t at = bytes.find("FLIP-ME");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';  // the stored CRC no longer fits
  write_file(x.archive(), bytes);
  outcome r = x.run_descriptions(x.archive());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("damaged archive: FILE_ID.DIZ: "), std::string::npos) << r.err;
  EXPECT_TRUE(names_in(x.work()).empty());
  // Beside a member whose CRC fails, a whole description is written, and
  // the archive is still a damaged one.
  extractor_run beside;
  make_archive(beside.archive(), "zip-store", {{"FILE_ID.DIZ", diz}, {"OTHER.DIZ", text}});
  bytes = read_file(beside.archive());
  bytes[bytes.find("FLIP-ME")] = 'X';
  write_file(beside.archive(), bytes);
  outcome written = beside.run_descriptions(beside.archive());
  EXPECT_EQ(written.status, 7) << written.err;
  EXPECT_EQ(names_in(beside.work()), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_EQ(read_file(beside.work() / "FILE_ID.DIZ"), diz);
}

TEST(pkunzip, archive_never_chooses_a_path) {
  extractor_run x;
  fs::path outside = x.dir.path() / "outside";
  fs::create_directory(outside);
  make_archive(x.archive(), "tar",
               {{"../x.DIZ", "up one"},
                {"../../y.DIZ", "up two"},
                {(outside / "z.DIZ").string(), "absolute"},
                {"sub/FILE_ID.DIZ", "nested"},
                {"LINK.DIZ", "/etc/passwd", member::symlink}});
  outcome r = x.run_descriptions(x.archive());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(x.work()), (std::vector<std::string>{"FILE_ID.DIZ", "x.DIZ", "y.DIZ", "z.DIZ"}));
  EXPECT_TRUE(names_in(outside).empty());
  EXPECT_EQ(names_in(x.dir.path()), (std::vector<std::string>{"A.ZIP", "outside", "work"}));
  for (const auto& entry : fs::directory_iterator(x.work()))
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
}

// One rule for a member's name on every platform: a drive is dropped as
// folders are, and a name Windows would read as a device, a stream or
// another member's name is never written, on Linux either.
TEST(pkunzip, names_written_alike_on_every_platform) {
  std::vector<member> members = {
      {"C:PROBE.DIZ", "drive"}, {"LPT1.DIZ", "printer"},  {"prn.diz", "printer"},
      {"ab:c.diz", "stream"},   {"FILE_ID.DIZ.", "dot"},  {"FILE_ID.DIZ ", "blank"},
      {"FILE_ID.DIZ", "good"},  {"..\\..\\UP.DIZ", "up"}, {"a|b.DIZ", "bar"},
  };
#ifndef _WIN32
  // Names beyond ASCII, which libarchive's writer takes in the ANSI code
  // page on Windows (the rule itself is the unit tests' there too): a
  // device name with a superscript digit, and two spellings of one name
  // as Windows folds it, of which the first is written.
  members.push_back({"COM\xc2\xb9.DIZ", "serial"});
  members.push_back({"\xc3\xa4.DIZ", "first"});
  members.push_back({"\xc3\x84.DIZ", "second"});
#endif
  for (const char* format : {"zip", "tar"}) {
    extractor_run x;
    fs::path outside = x.dir.path() / "outside";
    fs::create_directory(outside);
    make_archive(x.archive(), format, members);
    outcome r = x.run({"-o", x.archive().string(), "*.DIZ", "FILE_ID.DIZ*"});
    EXPECT_EQ(r.status, 0) << format << r.err;
    std::vector<std::string> expected = {"FILE_ID.DIZ", "PROBE.DIZ", "UP.DIZ"};
#ifndef _WIN32
    expected.push_back("\xc3\xa4.DIZ");
    EXPECT_EQ(read_file(x.work() / "\xc3\xa4.DIZ"), "first") << format;
#else
    EXPECT_FALSE(fs::exists("C:\\PROBE.DIZ")) << format;
#endif
    EXPECT_EQ(names_in(x.work()), expected) << format;
    EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), "good") << format;
    EXPECT_TRUE(names_in(outside).empty()) << format;
    EXPECT_EQ(names_in(x.dir.path()), (std::vector<std::string>{"A.ZIP", "outside", "work"})) << format;
    for (const char* refused : {"LPT1.DIZ: not written: a device name", "prn.diz: not written: a device name",
                                "ab:c.diz: not written: a colon", "FILE_ID.DIZ.: not written: the name ends in a dot",
                                "a|b.DIZ: not written: a character Windows forbids"})
      EXPECT_NE(r.err.find(refused), std::string::npos) << format << " " << refused << "\n" << r.err;
  }
  // Only refused names: members matched, none written.
  extractor_run x;
  make_archive(x.archive(), "zip", {{"NUL.DIZ", "null"}, {"CON.SDI", "console"}});
  outcome r = x.run_descriptions(x.archive());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(names_in(x.work()).empty());
}

// The description names come first: members that match *.DIZ before
// FILE_ID.DIZ never fill the run's bounds so that it is left out, and the
// members are written FILE_ID.DIZ, then DESC.SDI, then in archive order.
TEST(pkunzip, descriptions_before_other_matches) {
  auto decoys = [](int count, std::size_t size) {
    std::vector<member> members;
    for (int i = 1; i <= count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.DIZ", i);
      members.push_back({name, std::string(size, 'f')});
    }
    members.push_back({"DESC.SDI", "sdi"});
    members.push_back({"FILE_ID.DIZ", "diz"});
    return members;
  };
  struct {
    const char* name;
    std::string format;
    std::vector<member> members;
    std::size_t others_written;
  } cases[] = {
      {"ten_mib_before_zip", "zip", decoys(10, 1 << 20), 6},
      {"ten_mib_before_tar", "tar", decoys(10, 1 << 20), 6},
      {"seventy_members_before", "zip-store", decoys(70, 1), 62},
  };
  for (const auto& c : cases) {
    extractor_run x;
    make_archive(x.archive(), c.format, c.members);
    outcome r = x.run_descriptions(x.archive());
    EXPECT_EQ(r.status, 5) << c.name << r.err;
    EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), "diz") << c.name;
    EXPECT_EQ(read_file(x.work() / "DESC.SDI"), "sdi") << c.name;
    EXPECT_EQ(names_in(x.work()).size(), c.others_written + 2) << c.name;
    EXPECT_TRUE(fs::exists(x.work() / "F001.DIZ")) << c.name;
    EXPECT_TRUE(r.out.starts_with("  inflating: FILE_ID.DIZ\n  inflating: DESC.SDI\n  inflating: F001.DIZ\n"))
        << c.name << r.out;
  }
}

// `bytes` under one layer of a compression of libarchive's own writer;
// nothing when this build of libarchive would need a program for it.
std::optional<std::string> compressed_by(const std::string& bytes, int (*filter)(struct archive*)) {
  struct archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  if (filter(a) != ARCHIVE_OK) {
    archive_write_free(a);
    return std::nullopt;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  std::string out(bytes.size() * 2 + (1 << 16), '\0');
  std::size_t used = 0;
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "layer");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  bool made = archive_write_open_memory(a, out.data(), out.size(), &used) == ARCHIVE_OK &&
              archive_write_header(a, e) == ARCHIVE_OK &&
              archive_write_data(a, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size()) &&
              archive_write_close(a) == ARCHIVE_OK;
  archive_entry_free(e);
  archive_write_free(a);
  if (!made) return std::nullopt;
  out.resize(used);
  return out;
}

// libarchive's recursive gzip, a stream that decodes into itself, is
// refused from its first layer; here it is a description under thirty
// gzip layers, wrapped in each other compression pkunzip decodes, some of
// them as only a Debian tool writes them. Each is read under one layer,
// and refused under more.
TEST(pkunzip, compression_inside_compression_is_refused) {
  extractor_run maker;
  make_archive(maker.archive("D.TAR"), "tar", {{"FILE_ID.DIZ", diz}});
  const std::string tar = read_file(maker.archive("D.TAR"));
  std::string layers = tar;
  for (int i = 0; i < 30; ++i) layers = *compressed_by(layers, archive_write_add_filter_gzip);
  auto with_tool = [&](std::vector<std::string> argv, const std::string& bytes) -> std::optional<std::string> {
    if (!host_has(fs::path(argv[0]).filename().string().c_str())) return std::nullopt;
    write_file(maker.archive("IN"), bytes);
    argv.push_back(maker.archive("IN").string());
    outcome r = run_program(argv, {.cwd = maker.dir.path()});
    if (r.status != 0) return std::nullopt;
    return r.out;
  };
  using wrap = std::function<std::optional<std::string>(const std::string&)>;
  auto by = [](int (*filter)(struct archive*)) -> wrap {
    return [filter](const std::string& bytes) { return compressed_by(bytes, filter); };
  };
  auto tool = [&](std::vector<std::string> argv) -> wrap {
    return [argv, &with_tool](const std::string& bytes) { return with_tool(argv, bytes); };
  };
  struct {
    const char* name;
    wrap outer;
  } cases[] = {
      {"gzip", by(archive_write_add_filter_gzip)},
      {"compress", by(archive_write_add_filter_compress)},
      {"lzma_alone", by(archive_write_add_filter_lzma)},
      {"lzma_alone_lc0", tool({"/usr/bin/xz", "--format=lzma", "--lzma1=preset=6,lc=0", "-c"})},
      {"lz4_legacy", tool({"/usr/bin/lz4", "-l", "-c"})},
      {"lz4", by(archive_write_add_filter_lz4)},
      {"lzip", by(archive_write_add_filter_lzip)},
      {"zstd", by(archive_write_add_filter_zstd)},
      {"xz", by(archive_write_add_filter_xz)},
      {"bzip2", by(archive_write_add_filter_bzip2)},
  };
  for (const auto& c : cases) {
    std::optional<std::string> once = c.outer(tar), nested = c.outer(layers);
    if (!once || !nested) {
      std::printf("%s: not made here, skipped\n", c.name);
      continue;
    }
    extractor_run x;
    write_file(x.archive("ONCE.ZIP"), *once);
    outcome read = x.run({"-o", x.archive("ONCE.ZIP").string(), "*.DIZ"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(read.status, 0) << c.name << read.err;
    EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"}) << c.name;
    fs::remove(x.work() / "FILE_ID.DIZ");
    write_file(x.archive("NESTED.ZIP"), *nested);
    outcome refused = x.run({"-o", x.archive("NESTED.ZIP").string(), "*.DIZ"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(refused.status, 2) << c.name;
    EXPECT_NE(refused.err.find("compressed more than once: not read"), std::string::npos) << c.name << refused.err;
    EXPECT_TRUE(names_in(x.work()).empty()) << c.name;
  }
}

// A ustar header for a regular file of `size` bytes.
std::string tar_header(const std::string& name, std::uint64_t size) {
  std::string h(512, '\0');
  auto field = [&](std::size_t at, std::size_t width, std::uint64_t value) {
    std::snprintf(&h[at], width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  };
  h.replace(0, name.size(), name);
  field(100, 8, 0644);
  field(108, 8, 0);
  field(116, 8, 0);
  field(124, 12, size);
  field(136, 12, 760000000);
  h[156] = '0';
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(&h[148], 8, "%06o", sum);
  return h;
}

// The run's deadline holds inside libarchive: passing over a member of
// gigabytes of zeros (bzip2 streams of 45 MB each, a few dozen bytes
// apiece) stops at it, and what was found before is kept. The deadline is
// made short through the test hook.
TEST(pkunzip, deadline_holds_inside_a_member) {
  std::string prefix = tar_header("FILE_ID.DIZ", diz.size()) + diz;
  prefix.resize(1024, '\0');
  prefix += tar_header("ZEROS.BIN", 077777777777ull);
  std::string bytes = *compressed_by(prefix, archive_write_add_filter_bzip2);
  std::string zeros = *compressed_by(std::string(45000000, '\0'), archive_write_add_filter_bzip2);
  for (int i = 0; i < 180; ++i) bytes += zeros;  // 8 GB
  extractor_run x;
  write_file(x.archive(), bytes);
  auto start = std::chrono::steady_clock::now();
  outcome r =
      x.run({"-o", x.archive().string(), "*.DIZ"}, {{"PATH", "/nonexistent"}, {"PKUNZIP_TEST_DEADLINE_MS", "300"}});
  // Stopped by the deadline, not by the member's end half a minute on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz);
  EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_NE(r.err.find("not read to its end within"), std::string::npos) << r.err;
}

// An archive cut short (an upload that stopped half-way) is damaged,
// never one without a description: status 2, or 7 when the description
// came out whole before the cut. Every format pkunzip reads itself, cut at
// the middle (inside a member of random bytes) and at its last 22 bytes
// (a ZIP's end record), with FILE_ID.DIZ before and behind the cut.
TEST(pkunzip, archives_cut_short_are_damaged) {
  std::mt19937 random(35);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  temp_folder made;
  // Each archive with FILE_ID.DIZ first ("A") and last ("Z").
  auto archive_of = [&](const std::string& format, bool diz_first) -> std::optional<std::string> {
    std::vector<member> members = {{"README.TXT", noise}, {"OTHER.BIN", noise}};
    members.insert(diz_first ? members.begin() : members.end(), {"FILE_ID.DIZ", diz});
    if (format == "rar") return stored_rar(members);
    if (format == "lzh") {
      if (!host_has("jlha")) return std::nullopt;
      std::vector<std::string> argv = {"/usr/bin/jlha", "a", "OUT.LZH"};
      fs::path in = made.path() / "in";
      fs::remove_all(in);
      fs::create_directories(in);
      for (const member& m : members) {
        write_file(in / m.name, m.data);
        argv.push_back(m.name);
      }
      if (run_program(argv, {.cwd = in}).status != 0) return std::nullopt;
      return read_file(in / "OUT.LZH");
    }
    make_archive(made.path() / "out", format, members);
    return read_file(made.path() / "out");
  };
  struct {
    std::string format;
    bool diz_first;
    bool at_the_middle;  // else at the last 22 bytes
    int status;
  } cases[] = {
      {"zip", true, true, 7},
      {"zip", false, true, 2},
      {"zip", true, false, 7},
      {"zip", false, false, 7},
      {"zip-store", true, true, 7},
      {"zip-store", false, false, 7},
      {"7z", true, true, 2},
      {"7z", false, false, 2},
      {"tar", true, true, 7},
      {"tar", false, true, 2},
      {"tar", true, false, 7},
      {"tar", false, false, 7},
      // libarchive's decoders give nothing of a block they could not finish.
      {"tar.gz", true, true, 2},
      {"tar.gz", false, false, 2},
      {"tar.bz2", false, true, 2},
      {"rar", true, true, 7},
      {"rar", false, true, 2},
      {"rar", false, false, 2},
      {"lzh", true, true, 7},
      {"lzh", false, true, 2},
      {"lzh", false, false, 2},
  };
  for (const auto& c : cases) {
    std::string label = c.format + (c.diz_first ? " first" : " last") + (c.at_the_middle ? " middle" : " end");
    std::optional<std::string> whole = archive_of(c.format, c.diz_first);
    if (!whole) {
      std::printf("%s: not made here, skipped\n", label.c_str());
      continue;
    }
    extractor_run x;
    write_file(x.archive(), *whole);
    outcome intact = x.run({"-o", x.archive().string(), "*.DIZ"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(intact.status, 0) << label << intact.err;
    fs::remove(x.work() / "FILE_ID.DIZ");
    write_file(x.archive(), whole->substr(0, c.at_the_middle ? whole->size() / 2 : whole->size() - 22));
    outcome r = x.run({"-o", x.archive().string(), "*.DIZ"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.status, c.status) << label << r.err;
    EXPECT_NE(r.err.find(": damaged archive: "), std::string::npos) << label << r.err;
    if (c.status == 7)
      EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz) << label;
    else
      EXPECT_TRUE(names_in(x.work()).empty()) << label;
  }
}

TEST(pkunzip, writes_over_a_symlink_never_through_it) {
  extractor_run x;
  fs::path target = x.dir.path() / "precious";
  write_file(target, "keep me");
  if (!make_symlink(target, x.work() / "FILE_ID.DIZ")) GTEST_SKIP() << "no symbolic links here";
  make_zip_with_description(x.archive(), diz);
  outcome r = x.run_descriptions(x.archive());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_FALSE(fs::is_symlink(x.work() / "FILE_ID.DIZ"));
  EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz);
}

TEST(pkunzip, one_member_per_name_nearest_the_top) {
  struct {
    const char* name;
    std::vector<member> members;
    std::string written_name, written;
  } cases[] = {
      {"deeper_first",
       {{"a/b/FILE_ID.DIZ", "deep"}, {"a/file_id.diz", "middle"}, {"FILE_ID.DIZ", "top"}},
       "FILE_ID.DIZ",
       "top"},
      {"top_first", {{"FILE_ID.DIZ", "top"}, {"sub/FILE_ID.DIZ", "deep"}}, "FILE_ID.DIZ", "top"},
      {"same_depth_first_wins", {{"file_id.diz", "first"}, {"FILE_ID.DIZ", "second"}}, "file_id.diz", "first"},
  };
  for (const auto& c : cases) {
    extractor_run x;
    make_archive(x.archive(), "zip", c.members);
    outcome r = x.run_descriptions(x.archive());
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(names_in(x.work()), std::vector<std::string>{c.written_name}) << c.name;
    EXPECT_EQ(read_file(x.work() / c.written_name), c.written) << c.name;
  }
}

TEST(pkunzip, overwrite_only_with_o) {
  extractor_run x;
  make_zip_with_description(x.archive(), diz);
  write_file(x.work() / "file_id.diz", "old");
  outcome kept = x.run({x.archive().string(), "*.DIZ"});
  EXPECT_NE(kept.status, 0);
  EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"file_id.diz"});
  EXPECT_EQ(read_file(x.work() / "file_id.diz"), "old");

  outcome replaced = x.run({"-o", x.archive().string(), "*.DIZ"});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz);
}

TEST(pkunzip, members_skipped_by_rule) {
  extractor_run x;
  // Zeros, as a bomb is: a byte past the bound is enough, and a member
  // of the bound itself is kept.
  make_archive(x.archive("BOMB.ZIP"), "zip", {{"FILE_ID.DIZ", std::string((1u << 20) + 1, '\0')}});
  outcome bomb = x.run_descriptions(x.archive("BOMB.ZIP"));
  EXPECT_NE(bomb.status, 0);
  EXPECT_TRUE(names_in(x.work()).empty());
  EXPECT_NE(bomb.err.find("larger than 1 MiB"), std::string::npos);

  make_archive(x.archive("LOCKED.ZIP"), "zip-encrypted", {{"FILE_ID.DIZ", diz}});
  outcome locked = x.run_descriptions(x.archive("LOCKED.ZIP"));
  EXPECT_NE(locked.status, 0);
  EXPECT_TRUE(names_in(x.work()).empty());

  make_archive(x.archive("MIXED.ZIP"), "zip",
               {{"A.DIZ", std::string((1u << 20) + 1, 'a')}, {"B.DIZ", "b"}, {"C.DIZ", std::string(1u << 20, '\0')}});
  outcome mixed = x.run_descriptions(x.archive("MIXED.ZIP"));
  EXPECT_EQ(mixed.status, 0);
  EXPECT_EQ(names_in(x.work()), (std::vector<std::string>{"B.DIZ", "C.DIZ"}));
  EXPECT_EQ(fs::file_size(x.work() / "C.DIZ"), 1u << 20);
}

// Found by fuzzing: an LZMA member declaring a 4 GiB dictionary.
TEST(pkunzip, member_asking_for_too_much_memory) {
  extractor_run x;
  const unsigned char bytes[] = {0x50, 0x4b, 0x03, 0x04, 0x3f, 0x00, 0x02, 0x00, 0x0e, 0x00, 0x00, 0x00, 0x25, 0x1c,
                                 0x76, 0x8f, 0xb4, 0xa8, 0x19, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0b, 0x00,
                                 0x00, 0x00, 0x46, 0x45, 0x49, 0x4c, 0x5f, 0x49, 0x44, 0x2e, 0x44, 0x49, 0x5a, 0x09,
                                 0x04, 0x05, 0x00, 0x5d, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00};
  write_file(x.archive(), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  outcome r = x.run_descriptions(x.archive());
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(names_in(x.work()).empty());
}

TEST(pkunzip, command_line) {
  extractor_run x;
  EXPECT_EQ(x.run({}).status, 4);
  EXPECT_EQ(x.run({"A.ZIP"}).status, 4);
  EXPECT_EQ(x.run({"-x", "A.ZIP", "*"}).status, 4);
  outcome help = x.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("7z"), std::string::npos);
  // The version names the library and the codecs built into it.
  outcome version = x.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("\nlibarchive 3."), std::string::npos) << version.out;
  EXPECT_NE(version.out.find(" zlib/"), std::string::npos) << version.out;
}

const fs::path realdata = REALDATA_DIR;

// Old PKZIP methods come through Info-ZIP unzip when it is on PATH.
// Archives made to hurt: every one holds its bounds, says a few lines at
// most, and writes nothing it should not.
TEST(pkunzip, hostile_archives_hold_their_bounds) {
  std::vector<member> many;
  for (int i = 0; i < 20000; ++i) many.push_back({"M" + std::to_string(i) + ".DIZ", "x"});
  std::vector<member> big;
  for (int i = 0; i < 40; ++i) big.push_back({"BIG" + std::to_string(i) + ".DIZ", std::string((1 << 20) - 16, 'b')});
  const std::string hostile_name = "\x1b]0;PWNED\x07\x1b[2K\rFAKE.DIZ";
  struct {
    const char* name;
    std::string format;
    std::vector<member> members;
    int status;
    std::size_t max_files;
    std::size_t max_bytes;
  } cases[] = {
      {"twenty_thousand_members", "zip-store", many, 5, 64, 64},
      {"many_big_members", "zip", big, 5, 8, std::size_t(8) << 20},
      {"hard_link_member", "tar", {{"REAL.TXT", "data"}, {"FILE_ID.DIZ", "REAL.TXT", member::hardlink}}, 1, 0, 0},
      {"control_bytes_in_a_name", "zip", {{hostile_name, std::string((1 << 20) + 10, 'x')}}, 3, 0, 0},
      {"two_members_of_one_name", "zip", {{"FILE_ID.DIZ", "first\r\n"}, {"FILE_ID.DIZ", "second\r\n"}}, 0, 1, 7},
  };
  for (const auto& c : cases) {
    extractor_run x;
    make_archive(x.archive(), c.format, c.members);
    auto start = std::chrono::steady_clock::now();
    outcome r = x.run_descriptions(x.archive());
    // Stopped by its bounds, not by pkunzip's 40 s for the whole run, on
    // a loaded machine under wine too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    std::vector<std::string> written = names_in(x.work());
    EXPECT_LE(written.size(), c.max_files) << c.name;
    std::size_t bytes = 0;
    for (const std::string& name : written) bytes += fs::file_size(x.work() / name);
    EXPECT_LE(bytes, c.max_bytes) << c.name;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 8) << c.name << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.name;
  }
  // What came out is what the members stand for: a sparse member that is
  // all hole (made by GNU tar from a file that is one) as its zero bytes.
  if (host_has("tar")) {
    extractor_run x;
    write_file(x.dir.path() / "FILE_ID.DIZ", "");
    fs::resize_file(x.dir.path() / "FILE_ID.DIZ", 1279);
    ASSERT_EQ(run_program({"/usr/bin/tar", "--sparse", "--format=gnu", "-cf", x.archive().string(), "FILE_ID.DIZ"},
                          {.cwd = x.dir.path()})
                  .status,
              0);
    outcome sparse = x.run_descriptions(x.archive());
    ASSERT_EQ(sparse.status, 0) << sparse.err;
    EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ").size(), 1279u);
    EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ").find_first_not_of('\0'), std::string::npos);
  }
  extractor_run twice;
  make_archive(twice.archive(), "zip", {{"FILE_ID.DIZ", "first\r\n"}, {"FILE_ID.DIZ", "second\r\n"}});
  ASSERT_EQ(twice.run_descriptions(twice.archive()).status, 0);
  EXPECT_EQ(read_file(twice.work() / "FILE_ID.DIZ"), "first\r\n");
}

// Archives damaged in ways a reader may not notice, without outside
// readers: a member that declares more than it delivers, and a member
// directory whose every entry points at no member.
TEST(pkunzip, damage_a_reader_may_not_notice) {
  auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  {
    extractor_run x;
    make_archive(x.archive(), "zip-store", {{"FILE_ID.DIZ", "hello\r\n"}});
    std::string bytes = read_file(x.archive());
    std::size_t local = bytes.find("PK\x03\x04");
    std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    put32(bytes, local + 22, 100);    // uncompressed size, local header
    put32(bytes, central + 24, 100);  // and in the directory
    write_file(x.archive(), bytes);
    outcome r = x.run({"-o", x.archive().string(), "*.DIZ"}, {{"PATH", "/nonexistent"}});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(names_in(x.work()).empty()) << r.err;
  }
  {
    extractor_run x;
    std::vector<member> members;
    for (int i = 0; i < 30; ++i) members.push_back({"M" + std::to_string(i) + ".DIZ", "text"});
    make_archive(x.archive(), "zip-store", members);
    std::string bytes = read_file(x.archive());
    for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; ++at) bytes[at] = 'X';
    write_file(x.archive(), bytes);
    outcome r = x.run({"-o", x.archive().string(), "*.DIZ"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(names_in(x.work()).empty());
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  }
}

TEST(pkunzip, old_pkzip_methods) {
  if (!fs::exists(realdata / "legacy")) GTEST_SKIP() << "no real data at " << realdata;
  if (!host_has("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  for (const char* name : {"HWSHRINK.ZIP", "HWIMPODE.ZIP"}) {
    extractor_run x;
    fs::copy_file(realdata / "legacy" / name, x.archive());
    outcome r = x.run({"-o", x.archive().string(), "*.TXT"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(names_in(x.work()), (std::vector<std::string>{"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}));
    for (const char* member : {"TESTDAT1.TXT", "TESTDAT3.TXT"}) {
      outcome reference = run_program({"/usr/bin/unzip", "-p", x.archive().string(), member}, {});
      EXPECT_EQ(read_file(x.work() / member), reference.out) << name << " " << member;
    }
    for (const auto& member : names_in(x.work())) fs::remove(x.work() / member);
    outcome without = x.run({"-o", x.archive().string(), "*.TXT"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(without.status, 3) << name;
    EXPECT_TRUE(names_in(x.work()).empty()) << name;
    EXPECT_NE(without.err.find("no unzip could decode it"), std::string::npos) << without.err;
  }
  // An archive whose name unzip would read as a pattern: another archive
  // that the pattern matches is never read in its place.
  {
    extractor_run x;
    fs::copy_file(realdata / "legacy" / "HWIMPODE.ZIP", x.archive("GAME[1].ZIP"));
    make_archive(x.archive("GAME1.ZIP"), "zip", {{"TESTDAT1.TXT", "the wrong archive"}});
    outcome r = x.run({"-o", x.archive("GAME[1].ZIP").string(), "TESTDAT1.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        read_file(x.work() / "TESTDAT1.TXT"),
        run_program({"/usr/bin/unzip", "-p", (realdata / "legacy" / "HWIMPODE.ZIP").string(), "TESTDAT1.TXT"}, {}).out);
  }
  extractor_run x;
  fs::copy_file(realdata / "legacy" / "HWREDUCE.ZIP", x.archive());
  outcome reduced = x.run({"-o", x.archive().string(), "TESTDAT1.TXT"});
  EXPECT_EQ(reduced.status, 3);
  EXPECT_TRUE(names_in(x.work()).empty());
}

TEST(pkunzip, real_distribution_archives) {
  if (!fs::exists(realdata / "archives")) GTEST_SKIP() << "no real data at " << realdata;
  if (!host_has("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed (the reference)";
  int with_description = 0;
  for (const auto& entry : fs::directory_iterator(realdata / "archives")) {
    extractor_run x;
    fs::copy_file(entry.path(), x.archive());
    outcome listing = run_program({"/usr/bin/unzip", "-Z1", x.archive().string()}, {});
    std::vector<std::string> expected;
    std::istringstream names(listing.out);
    for (std::string name; std::getline(names, name);) {
      std::string last = name.substr(name.find_last_of('/') + 1);
      std::string upper = last;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "FILE_ID.DIZ" || upper == "DESC.SDI") expected.push_back(name);
    }
    outcome r = x.run_descriptions(x.archive());
    std::string label = entry.path().filename().string();
    if (expected.empty()) {
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_TRUE(names_in(x.work()).empty()) << label;
      continue;
    }
    ++with_description;
    EXPECT_EQ(r.status, 0) << label << r.err;
    for (const std::string& name : expected) {
      std::string last = name.substr(name.find_last_of('/') + 1);
      outcome reference = run_program({"/usr/bin/unzip", "-p", x.archive().string(), name}, {});
      EXPECT_EQ(read_file(x.work() / last), reference.out) << label << " " << name;
    }
  }
  EXPECT_GE(with_description, 10);
}

}  // namespace

// A ZIP read through its central directory gives libarchive only the
// entries whose names may match: damage in a member not taken goes
// unseen (as it does for Info-ZIP unzip, which reads the same way), while
// damage in a member taken, or in the directory itself, is seen as ever.
TEST(pkunzip, a_zip_is_read_through_the_entries_of_its_directory_that_may_match) {
  auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  extractor_run made;
  make_archive(made.archive(), "zip-store",
               {{"README.TXT", "OTHER-TEXT\r\n"}, {"FILE_ID.DIZ", "DIZ-TEXT\r\n"}, {"A.EXE", "MZ"}});
  const std::string zip = read_file(made.archive());
  const std::size_t readme = zip.find("PK\x03\x04");
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_EQ(readme, 0u);
  struct {
    const char* what;
    std::function<void(std::string&)> damage;
    int status;
    bool written;
    const char* said;
  } cases[] = {
      {"whole", [](std::string&) {}, 0, true, ""},
      {"a member not taken whose header is broken",
       [&](std::string& b) { b[b.rfind("PK\x03\x04", central) + 3] = 'X'; }, 0, true, ""},
      {"a member not taken whose bytes fail their CRC", [&](std::string& b) { b[b.find("OTHER-TEXT")] = 'X'; }, 0, true,
       ""},
      {"the member taken fails its CRC", [&](std::string& b) { b[b.find("DIZ-TEXT")] = 'X'; }, 2, false,
       "damaged archive: FILE_ID.DIZ: "},
      {"the member taken has a broken header", [&](std::string& b) { b[b.find("PK\x03\x04", readme + 1) + 3] = 'X'; },
       2, false, "damaged archive: "},
      {"an entry of the directory points past it", [&](std::string& b) { put32(b, central + 42, central + 100); }, 7,
       true, "damaged archive: "},
  };
  for (const auto& c : cases) {
    extractor_run x;
    std::string bytes = zip;
    c.damage(bytes);
    write_file(x.archive(), bytes);
    outcome r = x.run({"-o", x.archive().string(), "*.DIZ", "*.SDI"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(names_in(x.work()), c.written ? std::vector<std::string>{"FILE_ID.DIZ"} : std::vector<std::string>{})
        << c.what;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
  }
}
