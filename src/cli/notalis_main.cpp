#include "cli/notalis_main.h"

#include <cerrno>
#include <string>
#include <vector>

#include "cli/options.h"
#include "format/report.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "update/failure.h"
#include "update/settings.h"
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
    "Paths may be DOS paths: \"\\\" separates folders, a drive letter is mapped\n"
    "with --drive (or NOTALIS_DRIVE_C=FOLDER), and names are found whatever\n"
    "the case of their letters.\n"
    "\n"
    "Options (before or after CONFIG):\n"
    "  -n, --dry-run      read everything, write nothing; say for each present\n"
    "                     archive what a run would do\n"
    "  -o, --output FILE  write the new listing to FILE; leave the listing and\n"
    "                     its backup alone\n"
    "  -q, --quiet        no status lines; errors and --summary still shown\n"
    "  -j, --jobs N       extract up to N archives at once (default: the\n"
    "                     number of processors)\n"
    "      --summary      end with one line of totals\n"
    "      --add-new      append an entry for each file of the upload folder\n"
    "                     that no entry names\n"
    "      --drive L=DIR  DOS drive L: is the folder DIR (repeatable)\n"
    "      --follow-any-link\n"
    "                     as root, write through a listing that is a symbolic\n"
    "                     link another user owns (refused otherwise)\n"
    "      --extractor-timeout SECONDS\n"
    "                     stop an extractor run after SECONDS (default 60)\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "  --                 end of options\n"
    "\n"
    "Exit status: 0 after a complete run, 1 when the run stopped.\n";

run_request request_of(const options& opts) {
  run_request request;
  request.config_file = opts.config;
  request.dry_run = opts.dry_run;
  request.summary = opts.summary;
  request.quiet = opts.quiet;
  request.add_new = opts.add_new;
  request.follow_any_link = opts.follow_any_link;
  request.output = opts.output;
  request.extractor_timeout = opts.extractor_timeout;
  request.jobs = opts.jobs > 0 ? opts.jobs : processor_count();
  request.utf8_console = console_wants_utf8();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string folder = environment(("NOTALIS_DRIVE_" + std::string(1, letter)).c_str());
    if (!folder.empty()) request.drives[letter] = folder;
  }
  for (const auto& [letter, folder] : opts.drives) request.drives[letter] = folder;
  return request;
}

}  // namespace

int notalis_main(int argc, char** argv) {
  options opts = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts.error.empty()) {
    console_err("notalis: " + opts.error + "\n");
    console_out(usage);
    return 1;
  }
  if (opts.help) {
    console_out(usage);
    console_out(help);
    return 0;
  }
  if (opts.version) {
    console_out("notalis " NOTALIS_VERSION "\n");
    return 0;
  }
  if (opts.config.empty()) {
    console_out(usage);
    return 1;
  }
  catch_stop_signals();
  end_started_programs_with_this_process();
  int status = 0;
  try {
    settings s = read_settings(request_of(opts));
    clear_screen();
    run_totals totals = run_update(s);
    if (s.request.summary) console_out(summary_line(totals));
  } catch (const fatal_error& error) {
    console_out(error.message);
    status = 1;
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
