#include "cli/notalis_main.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "format/paths.h"
#include "format/report.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "update/dupes.h"
#include "update/failure.h"
#include "update/settings.h"
#include "update/tell.h"
#include "update/update.h"

namespace notalis {

namespace {

const char usage[] = "Command Line should be:  NOTALIS configfile\n";

const char help[] =
    "Brings the descriptions of a file listing into line with the FILE_ID.DIZ\n"
    "or DESC.SDI that each present archive carries.\n"
    "\n"
    "The configuration file is DOS text; only its first four lines count:\n"
    "  line 1, line 2  not used\n"
    "  line 3          the upload folder, where the listing's archives are\n"
    "  line 4          the listing file\n"
    "\n"
    "The listing is backed up to BASE.BAK and rewritten through BASE.tmp,\n"
    "BASE being its path up to the first \".\" of its file name.\n"
    "\n"
    "%PATHS%"
    "\n"
    "Each CONFIG is one file area, done in the order given, each as a run\n"
    "of it alone would do it.\n"
    "\n"
    "Options (before or after CONFIG):\n"
    "  -n, --dry-run      read everything, write nothing; say for each present\n"
    "                     archive what a run would do\n"
    "  -o, --output FILE  write the new listing to FILE (- for standard output,\n"
    "                     the status lines then going to standard error); leave\n"
    "                     the listing and its backup alone\n"
    "  -q, --quiet        no status lines; errors and --summary still shown\n"
    "  -j, --jobs N       extract up to N archives at once (default: the\n"
    "                     number of processors)\n"
    "      --diff         write nothing; show the change to the listing as a\n"
    "                     unified diff (--diff=raw: the listing's own bytes,\n"
    "                     for patch)\n"
    "      --tidy         clean each description before use: UTF-8 to CP437,\n"
    "                     no escape sequences or control bytes, tabs expanded,\n"
    "                     no end blanks, no blank lines at its ends\n"
    "      --layout=classic  write rebuilt and added entries in the classic\n"
    "                     layout notalis writes, not in the listing's own\n"
    "      --width N      wrap description lines longer than N columns\n"
    "      --max-lines N  keep the first N description lines\n"
    "      --summary      end with one line of totals\n"
    "      --changes      name each change the run made, also when quiet\n"
    "      --missing      name each listed archive that is not in the upload\n"
    "                     folder, and each upload that no entry names\n"
    "      --add-new      append an entry for each file of the upload folder\n"
    "                     that no entry names\n"
    "      --drive L=DIR  DOS drive L: is the folder DIR (repeatable)\n"
    "      --refresh-sizes\n"
    "                     give each entry whose archive is present the\n"
    "                     archive's true size\n"
    "      --settle SECONDS\n"
    "                     --add-new leaves files modified within the last\n"
    "                     SECONDS for a later run (default 120)\n"
    "      --follow-any-link\n"
    "                     as root, write through a listing that is a symbolic\n"
    "                     link another user owns (refused otherwise)\n"
    "      --extractor-timeout SECONDS\n"
    "                     stop an extractor run after SECONDS (default 60)\n"
    "      --test         read every present archive through, every member's\n"
    "                     CRC checked (pkunzip -t); one that fails keeps its\n"
    "                     entry, a new upload that fails is not added\n"
    "      --scan 'PROGRAM ARG... {}'\n"
    "                     run a scanner on each new upload ({} is its path;\n"
    "                     with --test on each present archive too): status 0\n"
    "                     is clean, anything else is not\n"
    "      --scan-timeout SECONDS\n"
    "                     stop a scanner run after SECONDS (default 120)\n"
    "      --quarantine DIR\n"
    "                     move each new upload that is damaged or fails\n"
    "                     --test or --scan to DIR, with a note NAME.why\n"
    "      --dupes        name uploads with the same bytes and names listed\n"
    "                     twice, over all areas; with --add-new, add no\n"
    "                     upload whose bytes a listed one has\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "  --                 end of options\n"
    "\n"
    "Exit status: 0 after a complete run, 1 when the run stopped.\n";

// The command line's request with what the environment adds: a drive the
// command line does not map may be mapped by NOTALIS_DRIVE_L.
run_request request_of(const options& opts) {
  run_request request = opts.request;
  if (request.jobs == 0) request.jobs = processor_count();
  request.utf8_console = console_wants_utf8();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string folder = environment(("NOTALIS_DRIVE_" + std::string(1, letter)).c_str());
    if (!folder.empty()) request.drives.emplace(letter, folder);
  }
  return request;
}

// The files of every area the run names that are no upload of any: the
// configurations, and each listing with its backup and new listing. An
// area whose configuration cannot be read names only that file here; its
// own run says why.
std::vector<std::string> files_of_areas(const run_request& request, const std::vector<std::string>& configs) {
  std::vector<std::string> files;
  for (const std::string& config : configs) {
    files.push_back(config);
    run_request one = request;
    one.config_file = config;
    try {
      settings s = read_settings(one);
      std::string base = listing_base(s.listing_path);
      for (std::string file : {s.listing_path, base + backup_suffix, base + new_listing_suffix})
        files.push_back(std::move(file));
    } catch (const fatal_error&) {
    }
  }
  return files;
}

// What every area of the run holds, for --dupes; an area whose
// configuration cannot be read brings nothing (its own run says why).
dupe_index dupes_of_areas(const run_request& request, const std::vector<std::string>& configs) {
  dupe_index index;
  for (const std::string& config : configs) {
    run_request one = request;
    one.config_file = config;
    try {
      index.add_area(read_settings(one), config);
    } catch (const fatal_error&) {
    }
  }
  index.finish();
  return index;
}

// One area: its run, exactly as a run of its configuration alone; false
// when it stopped.
bool run_area(const run_request& request, bool several, bool& screen_cleared, run_totals& all,
              const dupe_index* dupes) {
  try {
    settings s = read_settings(request);
    // A screen is cleared only for the status lines of a run that shows
    // them there.
    if (!screen_cleared && !request.quiet && !request.dry_run && !request.output_is_data()) clear_screen();
    screen_cleared = true;
    run_totals totals = run_update(s, dupes);
    if (request.summary) tell(request, summary_line(totals, several ? request.config_file : std::string()));
    all += totals;
    return true;
  } catch (const fatal_error& error) {
    // With several areas, each message says whose it is.
    tell_fatal(request, (several ? "Area " + request.config_file + ":\n" : std::string()) + error.message);
    return false;
  }
}

}  // namespace

int notalis_main(const std::vector<std::string>& args) {
  options opts = parse_options(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!opts.error.empty()) {
    console_err("notalis: " + opts.error + "\n");
    tell_fatal(run_request{}, usage);
    return 1;
  }
  if (opts.help) {
    console_out("Usage: notalis [OPTION]... CONFIG...\n");
    // How drive letters are taken is the platform's.
    std::string text = help;
    text.replace(text.find("%PATHS%"), 7,
                 has_drive_letters() ? "Paths may be DOS paths: \"\\\" separates folders, a drive letter is the\n"
                                       "system's own (--drive or NOTALIS_DRIVE_C=FOLDER maps it elsewhere), and\n"
                                       "names are found whatever the case of their letters.\n"
                                     : "Paths may be DOS paths: \"\\\" separates folders, a drive letter is mapped\n"
                                       "with --drive (or NOTALIS_DRIVE_C=FOLDER), and names are found whatever\n"
                                       "the case of their letters.\n");
    console_out(text);
    return 0;
  }
  if (opts.version) {
    console_out("notalis " NOTALIS_VERSION "\n");
    return 0;
  }
  if (opts.configs.empty()) {
    tell_fatal(run_request{}, usage);
    return 1;
  }
  if (opts.configs.size() > 1 && !opts.request.output.empty()) {
    console_err("notalis: option --output takes a single configuration\n");
    tell_fatal(run_request{}, usage);
    return 1;
  }
  if (opts.request.diff && (opts.request.dry_run || !opts.request.output.empty())) {
    console_err("notalis: option --diff goes with neither --dry-run nor --output\n");
    tell_fatal(run_request{}, usage);
    return 1;
  }
  catch_stop_signals();
  end_started_programs_with_this_process();
  int status = 0;
  const bool several = opts.configs.size() > 1;
  run_request request = request_of(opts);
  if (request.add_new || request.dupes) request.not_uploads = files_of_areas(request, opts.configs);
  // Duplicates are looked for once, over every area, before any changes.
  std::optional<dupe_index> dupes;
  if (request.dupes) dupes = dupes_of_areas(request, opts.configs);
  bool screen_cleared = false;
  run_totals all;
  try {
    for (const std::string& config : opts.configs) {
      request.config_file = config;
      if (!run_area(request, several, screen_cleared, all, dupes ? &*dupes : nullptr)) status = 1;
      // A stop signal that came after an area's replacement ends the run
      // once that area is done.
      if (pending_stop_signal() != 0) break;
    }
    if (dupes && pending_stop_signal() == 0)
      for (const std::string& line : dupes->lines()) tell(request, shown_text(line, request.utf8_console));
    if (several && request.summary && pending_stop_signal() == 0)
      tell(request, summary_line(all, std::to_string(opts.configs.size()) + " areas"));
  } catch (const stop_signal& stop) {
    // What the run held is given up by now; the caller sees the signal.
    die_of_signal(stop.number);
  }
  bool written = console_finish();
  int error = errno;
  // A stop signal that came once the listing was replaced let the run
  // finish; the caller still sees it.
  if (int signal = pending_stop_signal()) die_of_signal(signal);
  if (!written) {
    console_err("notalis: standard output: " + error_text(error) + "\n");
    return 1;
  }
  return status;
}

}  // namespace notalis
