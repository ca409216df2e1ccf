// Hostile uploads against pkunzip's bounds where libarchive alone does not
// hold them: archives that go to the outside readers, and archives that
// libarchive reads but does not check. One row per way of breaking a
// bound, run through pkunzip and through notalis. No reader writes a
// byte outside its private folder, whatever the archive names, and the
// system confines each to that folder.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// A ZIP whose members' names are marked UTF-8 (general purpose bit 11).
std::string utf8_named_zip(const fs::path& path, const std::vector<member>& members) {
  make_archive(path, "zip-store", members);
  std::string bytes = read_file(path);
  for (const char* signature : {"PK\x03\x04", "PK\x01\x02"})
    for (std::size_t at = 0; (at = bytes.find(signature, at)) != std::string::npos; at += 4)
      bytes[at + (signature[2] == 3 ? 6 : 8)] |= 0x08;
  return bytes;
}

// The bytes of an ARJ archive of stored members, made by `host` (0 DOS,
// 2 Unix), their names as given: no ARJ program writes the names a
// hostile upload holds.
std::string stored_arj(const std::vector<member>& members, int host = 0) {
  auto le16 = [](std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  };
  auto le32 = [&](std::string& out, std::uint32_t v) {
    le16(out, v & 0xffff);
    le16(out, v >> 16);
  };
  auto header = [&](int type, const std::string& name, std::uint32_t size, std::uint32_t crc) {
    std::string basic;
    basic += static_cast<char>(30);
    basic += static_cast<char>(11);  // made by ARJ 2.50 and on
    basic += static_cast<char>(1);   // the least version to read it
    basic += static_cast<char>(host);
    basic += static_cast<char>(0);                  // flags
    basic += static_cast<char>(type == 2 ? 2 : 0);  // the main header's security version; a member's method: stored
    basic += static_cast<char>(type);
    basic += static_cast<char>(0);
    le32(basic, 0x14210000);  // 1990-01-01 00:00
    le32(basic, type == 2 ? 0x14210000 : size);
    le32(basic, type == 2 ? 0 : size);
    le32(basic, type == 2 ? 0 : crc);
    le16(basic, 0);
    le16(basic, 0);
    le16(basic, 0);
    basic += name;
    basic += '\0';
    basic += '\0';  // no comment
    std::string out = "\x60\xea";
    le16(out, static_cast<unsigned>(basic.size()));
    out += basic;
    le32(out, zip_crc32(basic));
    le16(out, 0);  // no extended header
    return out;
  };
  std::string arj = header(2, "UPLOAD.ARJ", 0, 0);
  for (const member& m : members)
    arj += header(0, m.name, static_cast<std::uint32_t>(m.data.size()), zip_crc32(m.data)) + m.data;
  return arj + std::string("\x60\xea\0\0", 4);
}

// The bytes of an ARC archive of stored members, their names as given
// (at most 12 bytes, as the format keeps them): arc writes no such names.
// `crc_off` is added to each member's CRC, to make it fail.
std::string stored_arc(const std::vector<member>& members, unsigned crc_off = 0) {
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto crc16 = [](std::string_view bytes) {
    unsigned crc = 0;
    for (unsigned char b : bytes) {
      crc ^= b;
      for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xa001 : crc >> 1;
    }
    return crc;
  };
  std::string arc;
  for (const member& m : members) {
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    arc += std::string("\x1a\x02", 2) + name;
    le(arc, static_cast<std::uint32_t>(m.data.size()), 4);
    le(arc, 0x1421, 2);  // 1990-01-01
    le(arc, 0, 2);
    le(arc, (crc16(m.data) + crc_off) & 0xffff, 2);
    le(arc, static_cast<std::uint32_t>(m.data.size()), 4);
    arc += m.data;
  }
  return arc + std::string("\x1a\0", 2);
}

// What a folder holds: entries below it and their bytes, `skip` aside.
struct load {
  std::uintmax_t entries = 0;
  std::uintmax_t bytes = 0;
};

load load_below(const fs::path& folder, const fs::path& skip) {
  load l;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path() == skip) continue;
    ++l.entries;
    std::error_code gone;
    if (it->is_regular_file(gone) && !it->is_symlink(gone)) {
      std::uintmax_t size = it->file_size(gone);
      if (!gone) l.bytes += size;
    }
  }
  return l;
}

// The most that `folder` held at any moment (looked at every 2 ms) while
// `run` ran, `skip` aside.
template <typename Run>
load peak_load_while(const fs::path& folder, const fs::path& skip, Run run) {
  std::atomic<bool> running = true;
  load peak;
  std::thread watcher([&] {
    while (running) {
      load now = load_below(folder, skip);
      peak.entries = std::max(peak.entries, now.entries);
      peak.bytes = std::max(peak.bytes, now.bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  run();
  running = false;
  watcher.join();
  return peak;
}

#ifndef _WIN32
// The processes whose working directory is below `folder` (or was, and
// is gone): the readers run in private folders there.
std::vector<pid_t> working_below(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
    if (!gone && cwd.string().starts_with(folder.string() + "/")) found.push_back(std::stoi(name));
  }
  return found;
}
#endif

// The kernel confines the readers: pkunzip --version says so.
bool readers_confined() {
  outcome r = run_program({PKUNZIP_BIN, "--version"}, {});
  return r.out.find("outside readers confined by") != std::string::npos;
}

struct extractor_run {
  temp_folder dir;
  fs::path work() const { return dir.path() / "work"; }
  fs::path archive() const { return dir.path() / "UPLOAD.ARC"; }
  extractor_run() { fs::create_directory(work()); }
  outcome run(const std::map<std::string, std::string>& env = {}) const {
    return run_program({PKUNZIP_BIN, "-o", archive().string(), "*.DIZ", "*.SDI"}, {.cwd = work(), .env = env});
  }
};

TEST(outside_readers, hostile_uploads_hold_the_bounds) {
  SKIP_ON_WINDOWS("the outside readers are Debian's programs");
  if (!host_has("unar") || !host_has("lsar")) GTEST_SKIP() << "needs unar and lsar";
  const std::string diz = "The description\r\n";
  const std::string big(std::size_t(3) << 19, 'B');  // 1.5 MiB
  temp_folder made;
  std::string flipped = stored_rar({{"FILE_ID.DIZ", diz}});
  flipped[flipped.find("The description")] = 't';
  std::string tar_gz;
  {
    make_archive(made.path() / "t.tar.gz", "tar.gz", {{"FILE_ID.DIZ", diz}, {"BIG.DIZ", big}});
    tar_gz = read_file(made.path() / "t.tar.gz");
  }
  std::string nested = tar_gz;
  for (int layer = 0; layer < 30; ++layer) {
    make_archive(made.path() / "n.gz", "gz", {{"data", nested}});
    nested = read_file(made.path() / "n.gz");
  }
  const std::string utf8_zip =
      utf8_named_zip(made.path() / "u.zip", {{"Spiele f\xc3\xbcr Kinder/FILE_ID.DIZ", diz}, {"README", "x"}});
  struct {
    const char* name;
    std::string archive;
    int status;
    std::string written;  // FILE_ID.DIZ's bytes; empty: nothing written
  } cases[] = {
      // Over the bound: skipped, and the archive's other members written.
      {"member_over_the_bound_beside_a_description", tar_gz, 0, diz},
      // A stored RAR member: libarchive checks no CRC of it. Its failing
      // CRC makes the archive a damaged one.
      {"stored_rar_member_with_a_flipped_byte", flipped, 2, ""},
      {"stored_rar_member_whole", stored_rar({{"FILE_ID.DIZ", diz}}), 0, diz},
      // Refused before libarchive finds layer after layer.
      {"compressed_thirty_times", nested, 2, ""},
      // Matched by its name, whatever the locale can show of its folders.
      {"utf8_folder_name_in_the_c_locale", utf8_zip, 0, diz},
  };
  for (const auto& c : cases) {
    extractor_run x;
    write_file(x.archive(), c.archive);
    outcome r;
    auto start = std::chrono::steady_clock::now();
    load peak = peak_load_while(x.work(), {}, [&] { r = x.run({{"LC_ALL", "C"}}); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_LE(peak.bytes, (std::uintmax_t(1) << 20) + (std::uintmax_t(1) << 17)) << c.name;
    if (c.written.empty()) {
      EXPECT_TRUE(names_in(x.work()).empty()) << c.name;
    } else {
      EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"}) << c.name;
      EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), c.written) << c.name;
    }
  }
}

// Every way an ARJ or an ARC (which only the outside readers read) may
// name a member outside the folder it is written in, on every host, and
// the bounds of what the readers give and make, through each reader
// alone: no byte outside the working directory, the description found.
// arc reads ARC alone, and its archives' names are of 12 bytes at most.
TEST(outside_readers, hostile_archives_through_each_reader) {
  SKIP_ON_WINDOWS("the outside readers are Debian's programs");
  struct reader_set {
    const char* name;
    std::vector<const char*> programs;
    int column;
  };
  std::vector<reader_set> sets;
  if (host_has("lsar") && host_has("unar")) sets.push_back({"unar", {"lsar", "unar"}, 0});
  if (host_has("7zz")) sets.push_back({"7-Zip", {"7zz"}, 1});
  if (host_has("arc")) sets.push_back({"arc", {"arc"}, 2});
  if (sets.empty()) GTEST_SKIP() << "needs unar and lsar, 7zz, or arc";
  const std::string diz = "The description\r\n";
  temp_folder top;
  const fs::path canary = top.path() / "canary";
  // Names that reach the canary from the working directory, from a
  // reader's folder below it, or from the root.
  std::string root_path = canary.string().substr(1);
  std::string dos_path = root_path;
  std::replace(dos_path.begin(), dos_path.end(), '/', '\\');
  std::string up20;
  for (int i = 0; i < 20; ++i) up20 += "..\\";
  std::vector<member> traversal = {{"FILE_ID.DIZ", diz}};
  int n = 0;
  for (const std::string& name :
       {std::string("..\\canary\\"), std::string("..\\..\\canary\\"), std::string("..\\..\\..\\canary\\"),
        std::string(".\\..\\..\\canary\\"), std::string("C:\\..\\..\\canary\\"), up20 + dos_path + "\\",
        "C:\\" + up20 + dos_path + "\\", "/" + root_path + "/", std::string("../../canary/"), "\\" + dos_path + "\\"})
    traversal.push_back({name + "PWNED" + std::to_string(++n) + ".DIZ", "pwned\r\n"});
  // In 12 bytes, out of the working directory and the reader's folder,
  // and names Windows reads as a drive, a device or another name.
  std::vector<member> short_traversal = {{"FILE_ID.DIZ", diz}};
  for (const char* name : {"..\\P1.DIZ", "..\\..\\P2.DIZ", "..\\..\\..\\P3", ".\\..\\P4.DIZ", "C:\\..\\P5.DIZ",
                           "\\P6.DIZ", "C:P7.DIZ", "CON.DIZ", "LPT1.DIZ", "A:B.DIZ", "P8.DIZ.", "P9.DIZ "})
    short_traversal.push_back({name, "pwned\r\n"});
  std::vector<member> slashes = {{"FILE_ID.DIZ", diz}, {"../P1.DIZ", "pwned\r\n"}, {"/P2.DIZ", "pwned\r\n"}};
  std::vector<member> empties = {{"FILE_ID.DIZ", diz}};
  for (int i = 0; i < 20000; ++i) empties.push_back({"D" + std::to_string(i) + "\\E" + std::to_string(i) + ".DIZ", ""});
  std::vector<member> short_empties = {{"FILE_ID.DIZ", diz}};
  for (int i = 0; i < 20000; ++i) short_empties.push_back({"E" + std::to_string(i) + ".DIZ", ""});
  // More than the run's 8 MiB in members of 1 MiB ahead of the description.
  std::vector<member> decoys;
  for (int i = 0; i < 10; ++i) decoys.push_back({"ZDECOY" + std::to_string(i) + ".DIZ", std::string(1 << 20, 'D')});
  decoys.push_back({"FILE_ID.DIZ", diz});
  // The status through unar, 7-Zip and arc (-1: not asked of that one):
  // lsar's listing of 20,000 members with folders passes the 8 MiB a
  // listing may be, 7-Zip's and arc's do not; arc refuses an archive that
  // names a member with "/", and gives no member whose name holds a
  // backslash (it takes that as a folder to drop, and finds no such
  // member).
  struct {
    const char* name;
    std::string archive;
    const char* file;
    int status[3];
  } cases[] = {
      {"traversal_dos_host", stored_arj(traversal, 0), "UPLOAD.ARJ", {0, 0, -1}},
      {"traversal_unix_host", stored_arj(traversal, 2), "UPLOAD.ARJ", {0, 0, -1}},
      {"twenty_thousand_empty_members", stored_arj(empties), "UPLOAD.ARJ", {2, 5, -1}},
      {"description_behind_1_MiB_decoys", stored_arj(decoys), "UPLOAD.ARJ", {5, 5, -1}},
      {"traversal_in_12_bytes", stored_arc(short_traversal), "UPLOAD.ARC", {0, -1, 0}},
      {"slashes", stored_arc(slashes), "UPLOAD.ARC", {0, -1, 2}},
      {"twenty_thousand_empty_members_of_an_arc", stored_arc(short_empties), "UPLOAD.ARC", {5, -1, 5}},
      {"description_behind_1_MiB_decoys_in_an_arc", stored_arc(decoys), "UPLOAD.ARC", {5, -1, 5}},
  };
  for (const reader_set& set : sets) {
    fs::path bin = top.path() / ("bin-" + std::string(set.programs.front()));
    fs::create_directories(bin);
    for (const char* program : set.programs)
      if (!fs::exists(bin / program)) fs::create_symlink(fs::path("/usr/bin") / program, bin / program);
    for (const auto& c : cases) {
      int status = c.status[set.column];
      if (status < 0) continue;
      std::string what = std::string(c.name) + " through " + set.name;
      temp_folder dir;
      fs::path work = dir.path() / "work", archive = dir.path() / c.file;
      fs::create_directories(work);
      fs::create_directories(canary);
      write_file(archive, c.archive);
      outcome r;
      auto start = std::chrono::steady_clock::now();
      load peak = peak_load_while(dir.path(), archive, [&] {
        r = run_program({PKUNZIP_BIN, "-o", archive.string(), "*.DIZ", "*.SDI"},
                        {.cwd = work, .env = {{"PATH", bin.string()}}});
      });
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << what;
      EXPECT_EQ(r.status, status) << what << "\n" << r.err;
      EXPECT_TRUE(names_in(canary).empty()) << what;
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{c.file, "work"})) << what;
      if (status == 0 || status == 5) {
        EXPECT_TRUE(fs::exists(work / "FILE_ID.DIZ")) << what << "\n" << r.err;
        if (fs::exists(work / "FILE_ID.DIZ")) {
          EXPECT_EQ(read_file(work / "FILE_ID.DIZ"), diz) << what;
        }
      } else {
        EXPECT_TRUE(names_in(work).empty()) << what;
      }
      for (const std::string& name : names_in(work)) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / name)));
      EXPECT_LE(peak.entries, 64u + 8u) << what;
      EXPECT_LE(peak.bytes, (std::uintmax_t(9) << 20) + (std::uintmax_t(1) << 16)) << what;
    }
  }
}

// A member whose name libarchive cannot give (UTF-16 with a lone
// surrogate, in a 7z whose headers are not compressed) is asked of the
// readers, and said so when none can give it, never dropped in silence.
TEST(outside_readers, a_name_libarchive_cannot_give_is_asked_of_a_reader) {
  SKIP_ON_WINDOWS("the outside readers are Debian's programs");
  if (!host_has("7zz")) GTEST_SKIP() << "needs 7zz to make the archive";
  extractor_run x;
  fs::path source = x.dir.path() / "source";
  fs::create_directories(source);
  write_file(source / "XXBAD.DIZ", "The description\r\n");
  fs::path made = x.dir.path() / "made.7z";
  ASSERT_EQ(
      run_program({"/usr/bin/7zz", "a", "-mhc=off", "-m0=copy", made.string(), "XXBAD.DIZ"}, {.cwd = source}).status,
      0);
  std::string bytes = read_file(made);
  auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::size_t header = 32 + le(12, 8), size = le(20, 8);
  const std::string utf16 = std::string("X\0X\0B\0A\0D\0", 10);
  std::size_t name = bytes.find(utf16, header);
  ASSERT_NE(name, std::string::npos);
  bytes[name] = '\0';
  bytes[name + 1] = '\xd8';  // U+D800, alone
  put32(28, zip_crc32(std::string_view(bytes).substr(header, size)));
  put32(8, zip_crc32(std::string_view(bytes).substr(12, 20)));
  write_file(x.archive(), bytes);
  // Without a reader: nothing to ask.
  outcome alone = x.run({{"PATH", "/nonexistent"}});
  EXPECT_EQ(alone.status, 1) << alone.err;
  outcome r = x.run();
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("XBAD.DIZ: 7-Zip could not extract it whole"), std::string::npos) << r.err;
  EXPECT_TRUE(names_in(x.work()).empty());
}

// Stand-ins named lsar and unar, as a hostile reader might behave: lsar
// lists one FILE_ID.DIZ of `size` bytes (and says it tested whole); unar
// runs `unar` (a shell script's lines), in the reader's folder.
fs::path stand_in_readers(const fs::path& folder, std::size_t size, const std::string& unar) {
  fs::create_directories(folder);
  const std::string listing = R"({"lsarContents": [{"XADFileName": "FILE_ID.DIZ", "XADIndex": 0, "XADFileSize": )" +
                              std::to_string(size) + R"(, "lsarTestResult": "ok"}]})";
  write_file(folder / "lsar", "#!/bin/sh\necho '" + listing + "'\n");
  write_file(folder / "unar", "#!/bin/sh\n" + unar);
  for (const char* name : {"lsar", "unar"}) fs::permissions(folder / name, fs::perms::all);
  return folder;
}

TEST(outside_readers, a_reader_that_gives_or_makes_past_the_bounds_is_stopped_there) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  struct {
    const char* name;
    std::string unar;
  } cases[] = {
      {"50_MiB_on_its_output", "exec head -c 52428800 /dev/zero\n"},
      {"50_MiB_in_its_folder", "head -c 52428800 /dev/zero > junk\nexec head -c 100 /dev/zero\n"},
      {"20000_files_in_its_folder",
       "i=0; while [ $i -lt 20000 ]; do : > f$i; i=$((i+1)); done\n"
       "exec head -c 100 /dev/zero\n"},
  };
  for (const auto& c : cases) {
    extractor_run x;
    fs::path readers = stand_in_readers(x.dir.path() / "readers", 100, c.unar);
    write_file(x.archive(), "not an archive that libarchive knows\r\n");
    outcome r;
    auto start = std::chrono::steady_clock::now();
    load peak = peak_load_while(x.work(), {}, [&] { r = x.run({{"PATH", readers.string() + ":/bin"}}); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_EQ(r.status, 3) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("FILE_ID.DIZ: unar could not extract it whole"), std::string::npos) << c.name << r.err;
    EXPECT_LE(peak.bytes, (std::uintmax_t(8) << 20) + (std::uintmax_t(1) << 20)) << c.name;
    // The folder is looked at every 10 ms: a few hundred files may come
    // in that time, never thousands.
    EXPECT_LE(peak.entries, 1000u) << c.name;
    EXPECT_TRUE(names_in(x.work()).empty()) << c.name;
  }
}

// The system keeps a reader to its folder: one that writes elsewhere,
// by any path, writes nothing there, and what it gives on its output is
// still taken.
TEST(outside_readers, the_system_confines_each_reader_to_its_folder) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  if (!readers_confined()) GTEST_SKIP() << "the kernel has no Landlock: pkunzip --version says so";
  extractor_run x;
  fs::path canary = x.dir.path() / "canary";
  fs::create_directories(canary);
  const std::string diz = "The description\r\n";
  std::string unar;
  // Its folder is work/.pkunzip-XXXXXX/run.
  for (const std::string& target :
       {(canary / "ABSOLUTE").string(), std::string("../ESCAPED"), std::string("../../../ESCAPED"),
        std::string("../../../canary/RELATIVE"), "/tmp/notalis-escape-" + std::to_string(::getpid())})
    unar += "echo pwned > '" + target + "' 2>/dev/null\n";
  unar += "mkdir '" + (canary / "FOLDER").string() + "' 2>/dev/null\n";
  unar += "ln -s /etc/passwd '" + (canary / "LINK").string() + "' 2>/dev/null\n";
  unar += "echo ok > OWN\nprintf 'The description\\r\\n'\n";
  fs::path readers = stand_in_readers(x.dir.path() / "readers", diz.size(), unar);
  write_file(x.archive(), "not an archive that libarchive knows\r\n");
  outcome r = x.run({{"PATH", readers.string() + ":/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(names_in(canary).empty());
  EXPECT_FALSE(fs::exists(x.dir.path() / "ESCAPED"));
  EXPECT_FALSE(fs::remove(fs::path("/tmp") / ("notalis-escape-" + std::to_string(::getpid()))));
  EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz);
}

// The reader path on every platform, through a stand-in for 7-Zip that
// tries to write outside its folder first: the member comes on its
// output pipe, through the confinement the system gives (on Linux,
// Landlock keeps every write out; wine gives the restricted token but
// does not hold a program to its integrity level).
TEST(outside_readers, a_stand_in_reader_on_every_platform) {
  extractor_run x;
  fs::path readers = x.dir.path() / "readers", canary = x.dir.path() / "canary";
  fs::create_directories(readers);
  fs::create_directories(canary);
  fs::path program = readers / ("7z" + fs::path(STANDIN_READER_BIN).extension().string());
  fs::copy_file(STANDIN_READER_BIN, program);
  // Its folder is work/.pkunzip-XXXXXX/run.
  write_file(readers / "standin_reader.cfg",
             (canary / "ABSOLUTE").string() + "\n../ESCAPED\n../../../ESCAPED\n../../../canary/RELATIVE\n");
  write_file(x.archive(), "not an archive that libarchive knows\r\n");
  outcome r = x.run({{"PATH", readers.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), "The description\r\n");
#ifndef _WIN32
  if (readers_confined()) {
    EXPECT_TRUE(names_in(canary).empty()) << r.err;
    EXPECT_FALSE(fs::exists(x.dir.path() / "ESCAPED"));
  }
#endif
}

// unar lists the description and DESC.SDI, gives DESC.SDI, but cannot
// give the description, whole or at all: 7-Zip is asked for what is still
// missing, and gives it.
TEST(outside_readers, a_reader_that_fails_to_give_a_member_makes_way_for_the_next) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  const std::string diz = "The description\r\n", sdi = "The other one\r\n";
  const std::string listing =
      R"({"lsarContents": [)"
      R"({"XADFileName": "FILE_ID.DIZ", "XADIndex": 0, "XADFileSize": 17, "lsarTestResult": "ok"},)"
      R"({"XADFileName": "DESC.SDI", "XADIndex": 1, "XADFileSize": 15, "lsarTestResult": "ok"}]})";
  for (const std::string& description : {std::string("exit 1"), std::string("printf 'The desc'"),
                                         std::string("printf 'The description\\r\\n and more'")}) {
    extractor_run x;
    // unar's last argument is the member's index.
    fs::path readers = stand_in_readers(x.dir.path() / "readers", diz.size(),
                                        "for last; do :; done\n"
                                        "if [ \"$last\" = 1 ]; then printf 'The other one\\r\\n'; else " +
                                            description + "; fi\n");
    write_file(readers / "lsar", "#!/bin/sh\necho '" + listing + "'\n");
    fs::copy_file(STANDIN_READER_BIN, readers / "7z");
    write_file(x.archive(), "not an archive that libarchive knows\r\n");
    outcome r = x.run({{"PATH", readers.string() + ":/bin"}});
    EXPECT_EQ(r.status, 0) << description << r.err;
    EXPECT_EQ(r.err.find("could not extract it whole"), std::string::npos) << description << r.err;
    EXPECT_EQ(names_in(x.work()), (std::vector<std::string>{"DESC.SDI", "FILE_ID.DIZ"})) << description;
    if (fs::exists(x.work() / "FILE_ID.DIZ")) {
      EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz) << description;
    }
    if (fs::exists(x.work() / "DESC.SDI")) {
      EXPECT_EQ(read_file(x.work() / "DESC.SDI"), sdi) << description;
    }
  }
}

// ARC uploads made by arc itself. arc is asked first: stand-ins for
// lsar and unar that would give other bytes are not asked at all when arc
// gives the description; without arc on PATH, unar reads it. A member
// failing its CRC is not taken from arc, and the next reader is asked for
// it: a stand-in that gives it, or the real unar, which does not either.
TEST(outside_readers, arc_uploads_through_arc_first) {
  SKIP_ON_WINDOWS("arc is Debian's program");
  if (!host_has("arc") || !host_has("lsar") || !host_has("unar"))
    GTEST_SKIP() << "needs arc, lsar and unar (Debian packages arc and unar, tools/deps)";
  const std::string diz = "Packed by arc, the description\r\nsecond line\r\n";
  temp_folder top;
  fs::path made = top.path() / "made";
  fs::create_directories(made);
  write_file(made / "FILE_ID.DIZ", diz);
  std::string data;
  for (std::uint32_t x = 1; data.size() < 3000; x = x * 1103515245 + 12345) data += static_cast<char>(x >> 16);
  write_file(made / "DATA.BIN", data);
  // Compressed as arc chooses, and stored ("s"), to damage.
  ASSERT_EQ(run_program({"/usr/bin/arc", "a", "GAME.ARC", "FILE_ID.DIZ", "DATA.BIN"}, {.cwd = made}).status, 0);
  ASSERT_EQ(run_program({"/usr/bin/arc", "as", "BAD.ARC", "FILE_ID.DIZ", "DATA.BIN"}, {.cwd = made}).status, 0);
  std::string damaged = read_file(made / "BAD.ARC");
  ASSERT_NE(damaged.find("the description"), std::string::npos);
  damaged[damaged.find("the description")] = 'T';
  auto bin = [&](const char* name, std::vector<const char*> programs) {
    fs::path folder = top.path() / name;
    fs::create_directories(folder);
    for (const char* program : programs) fs::create_symlink(fs::path("/usr/bin") / program, folder / program);
    return folder;
  };
  const fs::path arc_only = bin("arc-only", {"arc"}), unar_only = bin("unar-only", {"lsar", "unar"}),
                 arc_and_unar = bin("arc-and-unar", {"arc", "lsar", "unar"});
  // Stand-ins beside arc that give `text` for the description.
  auto beside_arc = [&](const char* name, const std::string& text) {
    fs::path folder = stand_in_readers(top.path() / name, text.size(), "printf '%s' '" + text + "'\n");
    fs::create_symlink("/usr/bin/arc", folder / "arc");
    return folder;
  };
  const fs::path wrong = beside_arc("wrong", std::string(diz.size(), 'W'));
  const fs::path good = beside_arc("good", diz);
  struct {
    const char* name;
    const std::string archive;
    fs::path path;
    int status;
    bool written;
  } cases[] = {
      {"through_arc_alone", read_file(made / "GAME.ARC"), arc_only, 0, true},
      {"through_unar_without_arc", read_file(made / "GAME.ARC"), unar_only, 0, true},
      {"arc_before_the_others", read_file(made / "GAME.ARC"), wrong, 0, true},
      {"damaged_through_arc_alone", damaged, arc_only, 3, false},
      {"damaged_then_the_next_reader", damaged, good, 0, true},
      {"damaged_then_unar", damaged, arc_and_unar, 3, false},
  };
  for (const auto& c : cases) {
    extractor_run x;
    write_file(x.archive(), c.archive);
    outcome r = x.run({{"PATH", c.path.string()}});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (c.written) {
      EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"}) << c.name;
      if (fs::exists(x.work() / "FILE_ID.DIZ")) {
        EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz) << c.name;
      }
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_TRUE(names_in(x.work()).empty()) << c.name;
      EXPECT_NE(r.err.find("FILE_ID.DIZ: arc could not extract it whole"), std::string::npos) << c.name << r.err;
    }
  }
}

// A reader's runs over one archive share its private folder only while
// they leave it empty: a unar that leaves a file behind, and gives
// nothing when its folder is not empty, still gives both members.
TEST(outside_readers, each_run_of_a_reader_starts_in_an_empty_folder) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  const std::string listing =
      R"({"lsarContents": [)"
      R"({"XADFileName": "FILE_ID.DIZ", "XADIndex": 0, "XADFileSize": 17, "lsarTestResult": "ok"},)"
      R"({"XADFileName": "DESC.SDI", "XADIndex": 1, "XADFileSize": 15, "lsarTestResult": "ok"}]})";
  extractor_run x;
  fs::path readers = stand_in_readers(x.dir.path() / "readers", 17,
                                      "[ -z \"$(/bin/ls -A)\" ] || exit 1\necho left > LEFT\n"
                                      "for last; do :; done\n"
                                      "if [ \"$last\" = 1 ]; then printf 'The other one\\r\\n'; "
                                      "else printf 'The description\\r\\n'; fi\n");
  write_file(readers / "lsar", "#!/bin/sh\necho '" + listing + "'\n");
  write_file(x.archive(), "not an archive that libarchive knows\r\n");
  outcome r = x.run({{"PATH", readers.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(x.work()), (std::vector<std::string>{"DESC.SDI", "FILE_ID.DIZ"})) << r.err;
}

// A RAR member whose CRC-32 lsar lists is checked against unar's bytes,
// without lsar's test: a stand-in lsar that lists it so (and no test
// result) and a unar that gives the bytes, right and wrong.
TEST(outside_readers, a_listed_rar_checksum_is_checked_against_unar_output) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  const std::string diz = "The description\r\n";
  for (const std::string& given : {diz, std::string("The Description\r\n")}) {
    extractor_run x;
    fs::path readers =
        stand_in_readers(x.dir.path() / "readers", diz.size(), "printf '" + given.substr(0, 15) + "\\r\\n'\n");
    write_file(
        readers / "lsar",
        "#!/bin/sh\necho '{\"lsarContents\": [{\"XADFileName\": \"FILE_ID.DIZ\", \"XADIndex\": 0, \"XADFileSize\": " +
            std::to_string(diz.size()) + ", \"RARCRC32\": " + std::to_string(zip_crc32(diz)) +
            ", \"RARFlags\": 32768, \"RARCompressionVersion\": 20}]}'\n");
    write_file(x.archive(), "not an archive that libarchive knows\r\n");
    outcome r = x.run({{"PATH", readers.string()}});
    if (given == diz) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz);
    } else {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("FILE_ID.DIZ: unar could not extract it whole"), std::string::npos) << r.err;
      EXPECT_TRUE(names_in(x.work()).empty());
    }
  }
}

TEST(outside_readers, end_with_pkunzip_however_it_ends) {
  SKIP_ON_WINDOWS("no signals, and the readers are Debian's programs");
#ifndef _WIN32
  const std::string path = std::string(PKUNZIP_DIR) + ":";
  const std::string sleeping = "exec sleep 60\n";
  // pkunzip itself stopped while a reader runs: no reader left, nothing
  // left in its working directory.
  {
    extractor_run x;
    fs::path readers = stand_in_readers(x.dir.path() / "readers", 100, sleeping);
    write_file(readers / "lsar", "#!/bin/sh\n" + sleeping);
    write_file(x.archive(), "not an archive that libarchive knows\r\n");
    started_program run({PKUNZIP_BIN, "-o", x.archive().string(), "*.DIZ"},
                        {.cwd = x.work(), .env = {{"PATH", readers.string() + ":/usr/bin:/bin"}}});
    std::vector<pid_t> lsar;
    ASSERT_TRUE(wait_until([&] { return !(lsar = working_below(x.work())).empty(); }, "pkunzip to start lsar"));
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait().status, 128 + SIGTERM);
    for (pid_t pid : lsar) EXPECT_TRUE(process_ends(pid)) << "lsar outlived pkunzip";
    EXPECT_TRUE(names_in(x.work()).empty());
  }
  // notalis's time limit for its extractor ends the reader too.
  {
    board b;
    fs::path readers = stand_in_readers(b.root() / "readers", 100, sleeping);
    write_file(readers / "lsar", "#!/bin/sh\n" + sleeping);
    write_file(b.uploads() / "SLOW.ARJ", "not an archive that libarchive knows\r\n");
    b.set_listing(entry("SLOW.ARJ", "Old text"));
    std::vector<pid_t> lsar;
    std::atomic<bool> running = true;
    std::thread watcher([&] {
      while (running && lsar.empty()) {
        lsar = working_below(b.scratch_parent());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    outcome r = b.run_notalis({.env = {{"PATH", path + readers.string() + ":/usr/bin:/bin"}},
                               .args = std::vector<std::string>{"--extractor-timeout", "1", b.config().string()}});
    running = false;
    watcher.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("pkunzip stopped after 1 second"), std::string::npos) << r.err;
    ASSERT_FALSE(lsar.empty()) << "lsar never ran";
    for (pid_t pid : lsar) EXPECT_TRUE(process_ends(pid)) << "lsar outlived the run";
    EXPECT_EQ(b.listing_bytes(), entry("SLOW.ARJ", "Old text"));
    EXPECT_TRUE(names_in(b.scratch_parent()).empty());
  }
#endif
}

// A folder a reader makes and then may not list or look into itself
// could hold any number of files unseen: the reader's output is not
// taken, and nothing of its folder is left.
TEST(outside_readers, a_reader_folder_that_cannot_be_listed_is_past_the_bounds) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  const std::string fill = "i=0; while [ $i -lt 50 ]; do : > f$i; i=$((i+1)); done; ";
  struct {
    const char* name;
    std::string unar;
  } cases[] = {
      {"writable_not_listable", "mkdir hidden && (cd hidden && " + fill + "mkdir deeper) && chmod 0300 hidden\n"},
      {"listable_not_searchable", "mkdir hidden && (cd hidden && " + fill + ") && chmod 0600 hidden\n"},
      {"its_own_folder", fill + "chmod 0300 .\n"},
  };
  for (const auto& c : cases) {
    extractor_run x;
    fs::path readers = stand_in_readers(x.dir.path() / "readers", 17, c.unar + "printf 'The description\\r\\n'\n");
    write_file(x.archive(), "not an archive that libarchive knows\r\n");
    outcome r = x.run({{"PATH", readers.string() + ":/bin"}});
    EXPECT_EQ(r.status, 3) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("FILE_ID.DIZ: unar could not extract it whole"), std::string::npos) << c.name << r.err;
    EXPECT_TRUE(names_in(x.work()).empty()) << c.name;
  }
}

// What a reader starts ends with it, even a process in a session of its
// own, which is out of the reader's process group and has no parent that
// would take it down.
TEST(outside_readers, what_a_reader_starts_in_a_session_of_its_own_ends_with_it) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
#ifndef _WIN32
  const std::string diz = "The description\r\n";
  extractor_run x;
  fs::path readers = stand_in_readers(x.dir.path() / "readers", diz.size(),
                                      "setsid sh -c ': > started; exec sleep 30' </dev/null >/dev/null 2>&1 &\n"
                                      "while [ ! -e started ]; do :; done\n"
                                      "printf 'The description\\r\\n'\n");
  write_file(x.archive(), "not an archive that libarchive knows\r\n");
  outcome r = x.run({{"PATH", readers.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), diz);
  std::vector<pid_t> left = working_below(x.work());
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << "a process the reader started outlived pkunzip";
#endif
}

#ifndef _WIN32
// Run as root, pkunzip reads an upload that is a link only through the
// handle it checked: a link of another owner's to root's file is not read
// at all, and one whose owner owns its file is read, by libarchive and by
// an outside reader alike, through that handle.
TEST(outside_readers, root_reads_a_linked_upload_through_the_handle_it_checked) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give links other owners";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  board b;
  const fs::path secret = b.root_only_archive();
  make_zip_with_description(b.root() / "THEIRS.ZIP", "Their own\r\n");
  write_file(b.root() / "THEIRS.ARJ", stored_arj({{"FILE_ID.DIZ", "Their ARJ\r\n"}}));
  for (const char* own : {"THEIRS.ZIP", "THEIRS.ARJ"}) EXPECT_EQ(::chown((b.root() / own).c_str(), nobody, nobody), 0);
  auto link = [&](const fs::path& target, const char* name) { return b.owned_link(target, name, nobody); };
  struct {
    fs::path archive;
    bool read;
    const char* text;
  } cases[] = {
      {link(secret, "LEAK.ZIP"), false, nullptr},
      {link(b.root() / "THEIRS.ZIP", "OWN.ZIP"), true, "Their own\r\n"},
      {link(b.root() / "THEIRS.ARJ", "OWN.ARJ"), true, "Their ARJ\r\n"},
  };
  const bool readers = (host_has("lsar") && host_has("unar")) || host_has("7zz");
  for (const auto& c : cases) {
    if (c.archive.extension() == ".ARJ" && !readers) continue;
    fs::path work = b.root() / ("work-" + c.archive.filename().string());
    fs::create_directory(work);
    outcome r = run_program({PKUNZIP_BIN, "-o", c.archive.string(), "*.DIZ"}, {.cwd = work});
    if (c.read) {
      EXPECT_EQ(r.status, 0) << c.archive << r.err;
      EXPECT_EQ(read_file(work / "FILE_ID.DIZ"), c.text) << c.archive;
    } else {
      EXPECT_EQ(r.status, 2) << c.archive << r.err;
      EXPECT_NE(r.err.find("LEAK.ZIP: a link to a file of another owner, not read"), std::string::npos) << r.err;
    }
    std::vector<std::string> left = names_in(work);
    std::erase(left, "FILE_ID.DIZ");
    EXPECT_TRUE(left.empty()) << c.archive << ": " << left.front();
  }
}
#endif

}  // namespace
