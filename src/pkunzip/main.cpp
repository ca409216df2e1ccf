// pkunzip: extracts the description members of an archive, or tests it.
//
//   pkunzip [-o] ARCHIVE PATTERN...
//   pkunzip -t ARCHIVE
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>

#include "format/extractor_status.h"
#include "pkunzip/archive_formats.h"
#include "pkunzip/extract.h"
#include "pkunzip/names.h"
#include "pkunzip/test_archive.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_server.h"
#include "platform/signals.h"
#include "platform/system.h"

#if defined(__SANITIZE_ADDRESS__)
#define PKUNZIP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PKUNZIP_SANITIZED 1
#endif
#endif

#if defined(__ELF__) && !defined(_WIN32)
// What tells notalis, without starting this program, that it serves runs
// (notalis::open_serving_program() looks for it): an ELF note, name
// "notalis", type 1, the text "pkunzip --serve".
asm(".pushsection .note.notalis,\"a\",@note\n"
    ".balign 4\n"
    ".long 8\n"
    ".long 16\n"
    ".long 1\n"
    ".asciz \"notalis\"\n"
    ".asciz \"pkunzip --serve\"\n"
    ".balign 4\n"
    ".popsection\n");
#endif

namespace {

using namespace notalis::extractor_status;

const char usage[] = "usage: pkunzip [-o] ARCHIVE PATTERN...\n       pkunzip -t ARCHIVE\n";

void print_help() {
  std::printf(
      "%s"
      "\n"
      "Writes each member of ARCHIVE whose name, without its folders, matches a\n"
      "PATTERN (DOS wildcards * and ?, case aside) into the working directory\n"
      "under that name. The archive never chooses a path: folders are dropped,\n"
      "only regular files are written, encrypted members and members over 1 MiB\n"
      "are skipped, and a member is written whole or not at all. Of several\n"
      "members with one name, the one nearest the top level is taken.\n"
      "\n"
      "  -o         replace an existing file of the same name (of any case)\n"
      "  -t         test ARCHIVE: read every member through and check its CRC,\n"
      "             writing nothing; status 0 when it is whole, 2 when not\n"
      "  --help     show this text\n"
      "  --version  show the version\n"
      "\n"
      "Archives read:\n%s"
      "\n"
      "Exit status:\n"
      "  0  at least one matching member was written\n"
      "  1  no member matched\n"
      "  2  the archive is missing or damaged\n"
      "  3  members matched, but none could be written\n"
      "  4  wrong command line\n"
      "  5  a bound of the run was reached (64 members, 8 MiB): what was written\n"
      "     is whole, the rest was skipped\n"
      "  6  the file is no archive: no reader recognised a format in it\n"
      "  7  the archive is damaged, but matching members came out whole, their\n"
      "     checks passed, and were written: use them, do not publish the archive\n",
      usage, pkunzip::supported_formats().c_str());
}

// An archive chooses how much memory its decoder asks for (an LZMA
// member can declare a 4 GiB dictionary); past this bound the allocation
// fails and the member counts as unreadable. Sanitizer builds reserve
// their own vast address space and keep no bound.
void limit_memory() {
#if !defined(PKUNZIP_SANITIZED)
  notalis::limit_address_space(std::uint64_t(2) << 30);
#endif
}

// The run's time limit; a test may make it shorter (never longer) so that
// it need not wait the real one.
std::chrono::milliseconds run_time_limit() {
  std::chrono::milliseconds limit = std::chrono::seconds(pkunzip::run_time_limit_seconds);
  std::string hook = notalis::environment("PKUNZIP_TEST_DEADLINE_MS");
  char* end = nullptr;
  long long shorter = std::strtoll(hook.c_str(), &end, 10);
  if (!hook.empty() && *end == '\0' && shorter > 0 && shorter < limit.count())
    limit = std::chrono::milliseconds(shorter);
  return limit;
}

// Run as root, an upload that is a link is read only through the handle
// it was checked on: pkunzip and the outside readers it starts reach it
// by a name in a folder of pkunzip's own that leads to that handle, never
// by the upload's name, which another user may point elsewhere meanwhile.
struct held_archive {
  notalis::file_handle file;
  std::optional<notalis::scratch_folder> folder;
};

// False, with the message said, when the archive is not to be read.
bool hold_archive(pkunzip::request& req, held_archive& held) {
  bool refused = false;
  held.file = notalis::hold_linked_upload(req.archive, refused);
  const bool utf8 = pkunzip::messages_in_utf8();
  if (refused) {
    std::fprintf(stderr, "pkunzip: %s: a link to a file of another owner, not read\n",
                 pkunzip::safe_text(req.archive, utf8).c_str());
    return false;
  }
  std::string reach = notalis::path_of_held(held.file);
  if (reach.empty()) return true;
  held.folder = notalis::scratch_folder::make_in(".", ".pkunzip-");
  std::string name;
  if (held.folder) name = notalis::join_path(held.folder->path(), std::string(pkunzip::last_component(req.archive)));
  if (!held.folder || !notalis::make_alias(reach, name)) {
    int error = errno;
    std::fprintf(stderr, "pkunzip: %s: cannot hold it: %s\n", pkunzip::safe_text(req.archive, utf8).c_str(),
                 notalis::error_text(error).c_str());
    return false;
  }
  req.source = name;
  return true;
}

// Sets up what every run needs and does not change from one run to the
// next.
void settle() {
  // libarchive converts every member's DOS time.
  notalis::settle_time_zone();
  // Member names that an archive keeps in UTF-8 reach pkunzip only where
  // they can be converted to the locale's character set: in the C locale
  // libarchive gives no name for them at all.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
}

// One run over the command line `args` (the program's name first); its
// exit status.
int run(std::vector<std::string> args) {
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argv = pointers.data();
  pkunzip::request req;
  bool test = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_help();
      return written;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      // The library and the codecs built into it, as libarchive names them.
      std::printf("pkunzip (notalis) " NOTALIS_VERSION " (" PKUNZIP_LINKAGE
                  " build)\n%s\noutside readers confined %s\n",
                  archive_version_details(), notalis::program_confinement().how.c_str());
      return written;
    }
    if (std::strcmp(argv[i], "-t") == 0) {
      test = true;
      continue;
    }
    if (std::strcmp(argv[i], "-o") != 0) {
      std::fprintf(stderr, "pkunzip: unknown option %s\n%s", argv[i], usage);
      return bad_usage;
    }
    req.overwrite = true;
  }
  if (test ? argc - i != 1 : argc - i < 2) {
    std::fputs(usage, stderr);
    return bad_usage;
  }
  req.archive = argv[i++];
  for (; i < argc; ++i) req.patterns.emplace_back(argv[i]);

  limit_memory();
  settle();
  // A stop signal ends the outside readers and removes what the run made
  // before pkunzip dies of it.
  notalis::catch_stop_signals();
  notalis::end_started_programs_with_this_process();
  req.deadline = std::chrono::steady_clock::now() + run_time_limit();
  held_archive held;
  if (!hold_archive(req, held)) return unreadable;
  if (test) {
    pkunzip::test_report tested = pkunzip::test_archive(req.read_from(), req.deadline);
    if (int signal = notalis::pending_stop_signal()) notalis::die_of_signal(signal);
    if (tested.whole) return written;
    const bool utf8 = pkunzip::messages_in_utf8();
    std::fprintf(stderr, "pkunzip: %s: %s\n", pkunzip::safe_text(req.archive, utf8).c_str(),
                 pkunzip::safe_text(tested.reason, utf8).c_str());
    return tested.not_an_archive ? not_an_archive : unreadable;
  }
  pkunzip::report rep = pkunzip::extract(req);
  if (int signal = notalis::pending_stop_signal()) notalis::die_of_signal(signal);
  if (rep.damaged) return rep.written > 0 ? written_from_damaged : unreadable;
  if (rep.bounded) return bounded;
  if (rep.written > 0) return written;
  if (rep.not_an_archive) return not_an_archive;
  if (rep.unreadable) return unreadable;
  return rep.matched > 0 ? none_written : none_matched;
}

// --serve: runs for notalis, each a fork of this process, which has
// loaded and set up everything a run needs once (see process_server.h).
int serve(bool in_turn) {
  settle();
  // What the first conversion of a time and the first reader would load,
  // loaded before the children are made.
  std::time_t now = std::time(nullptr);
  (void)std::localtime(&now);
  (void)pkunzip::supported_formats();
  int status = notalis::serve_children(run, in_turn);
  if (status < 0) {
    std::fputs("pkunzip: --serve takes its requests from notalis, on a socket\n", stderr);
    return bad_usage;
  }
  return status;
}

}  // namespace

int main(int argc, char** native_argv) {
  notalis::use_binary_streams();
  // Names outside the ANSI code page reach a Windows program only in its
  // wide command line.
  std::vector<std::string> args = notalis::program_arguments(argc, native_argv);
  if (args.size() == 2 && args[1] == "--serve") return serve(false);
  if (args.size() == 3 && args[1] == "--serve" && args[2] == notalis::serve_in_turn) return serve(true);
  return run(std::move(args));
}
