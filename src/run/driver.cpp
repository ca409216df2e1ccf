#include "run/driver.h"

#include <cctype>
#include <cerrno>
#include <vector>

#include "listing/entry.h"
#include "listing/scanner.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "run/config.h"
#include "run/listing_path.h"
#include "run/options.h"
#include "run/report.h"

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
    "      --summary      end with one line of totals\n"
    "      --add-new      append an entry for each file of the upload folder\n"
    "                     that no entry names\n"
    "      --drive L=DIR  DOS drive L: is the folder DIR (repeatable)\n"
    "      --extractor-timeout SECONDS\n"
    "                     stop an extractor run after SECONDS (default 60)\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "  --                 end of options\n"
    "\n"
    "Exit status: 0 after a complete run, 1 when the run stopped.\n";

// How long a run waits for another run over the same listing to end.
constexpr int listing_lock_wait_seconds = 5;

// True when `a` and `b` are one name: the same text, or the same file
// under names that differ only in case (a file system that ignores case).
// Another name of the same file is not the same name.
bool same_name(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  std::optional<file_info> x = lstat_path(a), y = lstat_path(b);
  return x && y && x->identity.same_file(y->identity);
}

// A configured path as this host opens it: a DOS drive letter through
// its mapping, "\" as a folder separator, and each folder and the file
// name found without regard to case when the exact spelling is not
// there.
std::string host_path(const run_state& st, const std::string& configured) {
  drive_path split = split_drive(configured);
  std::string path = native_path(split.rest);
  if (split.drive != 0) {
    auto mapped = st.drives.find(split.drive);
    if (mapped == st.drives.end()) {
      std::string letter(1, split.drive);
      fatal("Drive " + letter + ": Is Not Mapped\nMap it to a folder with --drive " + letter +
            "=FOLDER or NOTALIS_DRIVE_" + letter + "=FOLDER\n");
    }
    path = join_path(mapped->second, path.starts_with('/') ? path.substr(1) : path);
  }
  return find_path_ignoring_case(path);
}

void open_listing(run_state& st, const std::string& listing, bool preview) {
  for (int attempt = 0;; ++attempt) {
    st.tfile = text_reader::open(listing, {.rule = text_rule::exact, .for_update = !preview});
    if (!st.tfile) fatal("Can't Open " + st.udirname + "\n", st.udirname, errno);
    if (preview) return;
    // Two runs over one listing would each replace it with their own copy.
    if (!st.tfile->lock(listing_lock_wait_seconds)) {
      check_stop();
      fatal("Listing " + st.udirname + " Is in Use by Another Run\n");
    }
    // A run that waited for another holds the file that run replaced:
    // the listing is now the file the path names.
    std::optional<file_info> named = stat_path(listing);
    std::optional<file_info> held = st.tfile->file().info();
    if (named && held && named->identity.same_file(held->identity)) {
      st.listing_identity = held->identity;
      return;
    }
    if (attempt == 10) fatal("Listing " + st.udirname + " Is in Use by Another Run\n");
  }
}

// Creates the new listing, base.tmp, as a file of the run's own. A run
// over another listing of the same base wants that name too: held apart
// like two runs over one listing.
void create_new_listing(run_state& st, const std::string& base, const file_info& like) {
  st.temp_dirname = base + ".tmp";
  std::string path = native_path(st.temp_dirname);
  file_handle file;
  if (same_name(path, st.listing_file)) {
    // The listing is called base.tmp: the new listing takes a free name.
    file = create_unique_file(path + ".", path);
    st.temp_dirname = path;
  } else {
    switch (claim_new_file(path, &st.listing_identity, listing_lock_wait_seconds, file)) {
      case claim_outcome::claimed:
        break;
      case claim_outcome::in_use:
        fatal("Listing " + st.udirname + " Is in Use by Another Run\n");
      case claim_outcome::failed:
        check_stop();
        break;
    }
  }
  if (!file) fatal("Can't Open " + st.temp_dirname + "\n", st.temp_dirname, errno);
  take_mode_of(file, like);
  st.newfile = std::make_unique<text_writer>(std::move(file), path);
  st.newfile->write_only_differences_from(st.tfile->file());
}

// Bytes a board appended to the listing after the run read it reached
// the old file; they go on the end of the new one. A writer that opened
// the old file just before the replacement may still be writing, so the
// old file is looked at twice.
void carry_appends(run_state& st) {
  bool after_cr = st.tfile->last_byte() == '\r';
  for (int look = 0; look < 2; ++look) {
    if (look > 0) pause_milliseconds(2);
    std::string appended;
    if (!st.tfile->read_rest(appended)) {
      int error = errno;
      console_err("notalis: " + st.udirname + ": lines added during the run may be only in " + st.backup_name +
                  ": " + error_text(error) + "\n");
      return;
    }
    if (appended.empty()) continue;
    if (!st.newfile->write_bytes(as_dos_text(appended, &after_cr)) || !st.newfile->finish(true))
      fatal("Can't Write " + st.udirname + "\n", st.udirname, errno);
  }
}

// Puts the finished new listing in place of the listing and makes the
// backup, the listing as the run read it. Until the new listing is in
// place, the backup waits under a name of its own, so that no run that
// stops leaves base.BAK a second name of the live listing.
void put_in_place(run_state& st) {
  const std::string& backup = st.backup_name;
  std::int64_t size = st.tfile->bytes_read();
  bool changed = !st.newfile->same_as_original(size);
  if (!st.newfile->finish(changed)) fatal("Can't Write " + st.temp_dirname + "\n", st.temp_dirname, errno);
  if (!changed) {
    // The listing keeps its file and its time; the backup is a copy, as
    // it must not share storage with the live listing. Nothing here needs
    // to reach the disk at once: the listing itself is as it was.
    // A backup from a night that changed nothing either is already that.
    if (st.backup_is_listing || is_separate_copy(backup, st.tfile->file(), size)) return;
    std::string copy = name_open_file(st.tfile->file(), size, backup, false, false);
    if (copy.empty() || !replace_file(copy, backup, false)) {
      int error = errno;
      if (!copy.empty()) remove_file(copy);
      fatal("Can't Make Backup " + st.backup_name + "\n", st.backup_name, error);
    }
    return;
  }
  // The board may have changed the listing meanwhile, or put another
  // file in its place; replacing it now would lose that.
  std::optional<file_info> now = stat_path(st.listing_file);
  if (!now || !(now->identity == st.listing_identity)) {
    st.newfile->keep();
    fatal("Listing " + st.udirname + " Changed During the Run; New Listing Left in " + st.temp_dirname + "\n");
  }
  std::string old_listing;
  if (!st.backup_is_listing) {
    old_listing = name_open_file(st.tfile->file(), size, backup, true, true);
    if (old_listing.empty()) fatal("Can't Make Backup " + st.backup_name + "\n", st.backup_name, errno);
  }
  if (!st.newfile->rename_onto(st.listing_file)) {
    int error = errno;
    if (!old_listing.empty()) remove_file(old_listing);
    st.newfile->keep();
    fatal("Can't Replace " + st.udirname + "\n", st.udirname, error);
  }
  carry_appends(st);
  if (!old_listing.empty() && !replace_file(old_listing, backup)) {
    int error = errno;
    fatal("Can't Make Backup " + st.backup_name + "\n" + error_text(error) + "; the old listing is in " + old_listing +
          "\n");
  }
}

// pkunzip beside this program (installed side by side), else on PATH;
// never in the working directory.
std::string find_extractor() {
  std::string own = running_program_folder();
  if (!own.empty())
    if (std::optional<std::string> beside = find_program_in(own, "pkunzip")) return *beside;
  if (std::optional<std::string> on_path = find_program("pkunzip")) return *on_path;
  std::string looked = own.empty() ? std::string() : "beside notalis in " + own + ", ";
  std::string folders;
  for (const std::string& folder : search_folders()) folders += (folders.empty() ? "" : ":") + folder;
  fatal("Can't Find pkunzip\nLooked " + looked + "in the PATH folders " + (folders.empty() ? "(none)" : folders) +
        "\n");
}

int run(run_state& st) {
  getconfig(st, st.cfgname);
  if (!is_readable_folder(st.upload_folder))
    fatal("Can't Open Upload Folder " + st.upathname + "\n", st.upathname, errno);
  st.extractor = find_extractor();
  clear_screen();
  st.scratch = scratch_folder::make();
  if (!st.scratch) fatal("Can't Make Scratch Folder\n");
  open_file(st);
  get_header(st);
  while (!st.tfile->eof()) {
    st.done = -1;
    get_file_name(st);
  }
  if (st.add_new) add_new_entries(st);
  cleanup(st);
  if (st.summary) console_out(summary_line(st.totals));
  return 0;
}

}  // namespace

void getconfig(run_state& st, const std::string& cfgname) {
  const std::string message = "Can't Find Configuration File or File Failed to Open\n";
  std::optional<file_info> info = stat_path(cfgname);
  if (info && info->directory) fatal(message, cfgname, EISDIR);
  if (info && !info->regular) fatal(message + cfgname + ": not a regular file\n");
  std::string bytes;
  if (!read_file(cfgname, bytes, 1 << 20)) fatal(message, cfgname, errno);
  config_paths paths = parse_config(bytes);
  if (paths.lacking_line != 0) {
    std::string hint;
    if (paths.lines == 2)
      hint = cfgname + " has two lines, but lines 1 and 2 are not used: line 3 is the upload folder, line 4 the listing\n";
    fatal("Configuration File Lacks Line " + std::to_string(paths.lacking_line) + "\n" + hint);
  }
  st.upathname = paths.upload_folder;
  st.udirname = paths.listing;
  st.upload_folder = absolute_path(host_path(st, st.upathname));
  st.listing_path = host_path(st, st.udirname);
}

void open_file(run_state& st) {
  std::string listing = st.listing_path;
  std::string base = listing_base(listing);
  open_listing(st, listing, st.dry_run || !st.output.empty());
  std::optional<file_info> info = st.tfile->file().info();
  if (!info) fatal("Can't Open " + st.udirname + "\n");
  st.listing_file = listing;
  if (st.dry_run) return;
  if (!st.output.empty()) {
    // The listing and its backup stay as they are; the output is written
    // beside itself and renamed into place like a new listing.
    std::string output = native_path(st.output);
    std::optional<file_info> there = stat_path(output);
    if (there && there->identity.same_file(info->identity)) fatal("Can't Write " + st.output + ": It Is the Listing\n");
    std::string path;
    file_handle file = create_unique_file(output + ".", path);
    if (!file) fatal("Can't Open " + st.output + "\n", st.output, errno);
    take_mode_of(file, *info);
    st.temp_dirname = path;
    st.newfile = std::make_unique<text_writer>(std::move(file), path);
    return;
  }

  // A listing reached through a symbolic link keeps its link: the new
  // listing goes beside the link's target and is renamed onto it. The
  // backup stays beside the link.
  st.backup_name = base + ".BAK";
  std::string backup = st.backup_name;
  st.backup_is_listing = same_name(backup, listing);
  std::optional<file_info> old_backup = lstat_path(backup);
  if (!st.backup_is_listing && old_backup && old_backup->directory)
    fatal("Can't Make Backup " + st.backup_name + "\n", st.backup_name, EISDIR);
  std::string new_base = base;
  std::optional<file_info> name = lstat_path(listing);
  if (name && name->symlink) {
    st.listing_file = resolved_path(listing);
    new_base = listing_base(st.listing_file);
  }
  create_new_listing(st, new_base, *info);
}

void get_header(run_state& st) {
  while (read_listing_line(st, st.linebuf) && is_header_line(st.linebuf)) put_line(st, st.linebuf);
}

void cleanup(run_state& st) {
  close_entry_streams(st);
  if (st.dry_run) return;
  if (!st.output.empty()) {
    if (!st.newfile->finish(true)) fatal("Can't Write " + st.temp_dirname + "\n", st.temp_dirname, errno);
    if (!st.newfile->rename_onto(native_path(st.output))) fatal("Can't Replace " + st.output + "\n", st.output, errno);
  } else {
    put_in_place(st);
  }
  if (!st.newfile->close()) fatal("Can't Write " + st.udirname + "\n", st.udirname, errno);
}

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
  int status = 0;
  int signal = 0;
  {
    // What the run holds (the new listing, the scratch folder, the
    // listing's lock) is given up when the run state goes.
    run_state st;
    st.cfgname = opts.config;
    st.dry_run = opts.dry_run;
    st.summary = opts.summary;
    st.quiet = opts.quiet;
    st.add_new = opts.add_new;
    st.extractor_timeout = opts.extractor_timeout;
    st.output = opts.output;
    st.utf8_console = console_wants_utf8();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      std::string folder = environment(("NOTALIS_DRIVE_" + std::string(1, letter)).c_str());
      if (!folder.empty()) st.drives[letter] = folder;
    }
    for (const auto& [letter, folder] : opts.drives) st.drives[letter] = folder;
    try {
      status = run(st);
    } catch (const fatal_error& error) {
      console_out(error.message);
      status = 1;
    } catch (const stop_signal& stop) {
      signal = stop.number;
    }
  }
  if (signal != 0) die_of_signal(signal);
  if (!console_finish()) {
    console_err("notalis: standard output: " + error_text(errno) + "\n");
    return 1;
  }
  return status;
}

}  // namespace notalis
