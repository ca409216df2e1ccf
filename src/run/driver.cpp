#include "run/driver.h"

#include <vector>

#include "listing/entry.h"
#include "listing/scanner.h"
#include "platform/console.h"
#include "platform/files.h"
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
    "Options:\n"
    "  -n, --dry-run      read everything, write nothing; say for each present\n"
    "                     archive what a run would do\n"
    "  -o, --output FILE  write the new listing to FILE; leave the listing and\n"
    "                     its backup alone\n"
    "      --summary      end with one line of totals\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "  --                 end of options\n"
    "\n"
    "Exit status: 0 after a complete run, 1 when the run stopped.\n";

// How long a run waits for another run over the same listing to end.
constexpr int listing_lock_wait_seconds = 5;

bool same_file(const std::optional<file_info>& a, const std::optional<file_info>& b) {
  return a && b && a->identity.device == b->identity.device && a->identity.inode == b->identity.inode;
}

// Makes base.BAK the listing as it stands, unless it is the listing
// itself. The listing is only ever replaced by a new file, never written,
// so a second name of it keeps its bytes exactly and costs nothing; once
// the new listing takes its place, the backup is all that names the old.
//
// The previous backup is not thrown away but moved to `recycle` (unless
// that is empty), where the new listing is written over it: freeing its
// blocks and allocating as many again would cost as much as copying the
// listing.
void make_backup(run_state& st, const std::string& listing, const file_info& info, const std::string& recycle) {
  std::string backup = native_path(st.backup_name);
  std::optional<file_info> old_backup = stat_path(backup);
  if (same_file(info, old_backup)) return;
  if (!recycle.empty() && old_backup) move_regular_file(backup, recycle);
  if (link_or_copy_file(listing, backup) == copy_outcome::failed)
    fatal("Can't Make Backup " + st.backup_name + "\n");
}

// True when base.tmp names the listing itself (a listing called
// FILES.tmp): then the new listing must take another name.
bool new_listing_is_listing(const run_state& st, const std::string& base) {
  return same_file(stat_path(native_path(base + ".tmp")), stat_path(st.listing_file));
}

void create_new_listing(run_state& st, const std::string& base, const file_info& like) {
  st.temp_dirname = base + ".tmp";
  std::string path = native_path(st.temp_dirname);
  if (new_listing_is_listing(st, base)) {
    st.newfile = text_writer::create_unique(path + ".", &like);
    if (st.newfile) st.temp_dirname = st.newfile->path();
  } else {
    st.newfile = text_writer::create(path, &like);
  }
  if (!st.newfile) fatal("Can't Open " + st.temp_dirname + "\n");
}

// Renames the finished new listing onto the --output file, or onto the
// listing when it is still the file the run read.
void put_in_place(run_state& st) {
  if (!st.output.empty()) {
    if (!replace_file(st.newfile->path(), native_path(st.output))) fatal("Can't Replace " + st.output + "\n");
    return;
  }
  st.new_listing_complete = true;
  // The board may have added an upload to the listing meanwhile, or put
  // another file in its place; replacing it now would lose that.
  std::optional<file_info> now = stat_path(st.listing_file);
  if (!now || !(now->identity == st.listing_identity))
    fatal("Listing " + st.udirname + " Changed During the Run; New Listing Left in " + st.temp_dirname + "\n");
  if (!replace_file(st.newfile->path(), st.listing_file)) fatal("Can't Replace " + st.udirname + "\n");
}

// Frees what the run holds after it stopped early. The new listing is
// incomplete unless it was written whole, and then it is what the
// operator needs to finish by hand.
void abandon(run_state& st) {
  close_entry_streams(st);
  if (st.newfile) {
    std::string path = st.newfile->path();
    st.newfile.reset();
    if (!st.new_listing_complete) remove_file(path);
  }
  st.tfile.reset();
  if (!st.scratch.empty()) remove_folder(st.scratch);
}

int run(run_state& st) {
  getconfig(st, st.cfgname);
  clear_screen();
  st.scratch = make_scratch_folder();
  if (st.scratch.empty()) fatal("Can't Make Scratch Folder\n");
  open_file(st);
  get_header(st);
  while (!st.tfile->eof()) {
    st.done = -1;
    get_file_name(st);
  }
  cleanup(st);
  if (st.summary) console_out(summary_line(st.totals));
  return 0;
}

}  // namespace

void getconfig(run_state& st, const std::string& cfgname) {
  std::string bytes;
  if (!read_file(cfgname, bytes, 1 << 20))
    fatal("Can't Find Configuration File or File Failed to Open\n");
  config_paths paths = parse_config(bytes);
  if (paths.lacking_line != 0)
    fatal("Configuration File Lacks Line " + std::to_string(paths.lacking_line) + "\n");
  st.upathname = paths.upload_folder;
  st.udirname = paths.listing;
  st.upload_folder = absolute_path(native_path(st.upathname));
}

void open_file(run_state& st) {
  std::string base = listing_base(st.udirname);
  std::string listing = native_path(st.udirname);
  st.tfile = text_reader::open(listing, {.sub = sub_rule::ordinary, .for_update = true});
  std::optional<file_info> info = stat_path(listing);
  if (!st.tfile || !info || !info->regular) fatal("Can't Open " + st.udirname + "\n");
  st.listing_file = listing;
  if (st.dry_run) return;
  if (!st.output.empty()) {
    // The listing and its backup stay as they are; the output is written
    // beside itself and renamed into place like a new listing.
    std::string output = native_path(st.output);
    if (same_file(stat_path(output), info)) fatal("Can't Write " + st.output + ": It Is the Listing\n");
    st.newfile = text_writer::create_unique(output + ".", &*info);
    if (!st.newfile) fatal("Can't Open " + st.output + "\n");
    st.temp_dirname = st.newfile->path();
    return;
  }
  // Two runs over one listing would each replace it with their own copy.
  if (!st.tfile->lock(listing_lock_wait_seconds))
    fatal("Listing " + st.udirname + " Is in Use by Another Run\n");
  st.listing_identity = st.tfile->identity();

  // A listing reached through a symbolic link keeps its link: the new
  // listing goes beside the link's target and is renamed onto it. The
  // backup stays beside the link.
  st.backup_name = base + ".BAK";
  std::string new_base = base;
  if (is_symlink(listing)) {
    st.listing_file = resolved_path(listing);
    new_base = listing_base(st.listing_file);
  }
  bool own_name = !new_listing_is_listing(st, new_base);
  make_backup(st, listing, *info, own_name ? native_path(new_base + ".tmp") : std::string());
  create_new_listing(st, new_base, *info);
}

void get_header(run_state& st) {
  while (read_listing_line(st, st.linebuf) && is_header_line(st.linebuf)) put_line(st, st.linebuf);
}

void cleanup(run_state& st) {
  close_entry_streams(st);
  if (!st.dry_run && !st.newfile->finish(true)) fatal("Can't Write " + st.temp_dirname + "\n");
  remove_folder(st.scratch);
  st.scratch.clear();
  if (!st.dry_run) put_in_place(st);
  st.newfile.reset();
  st.tfile.reset();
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
  run_state st;
  st.cfgname = opts.config;
  st.dry_run = opts.dry_run;
  st.summary = opts.summary;
  st.output = opts.output;
  try {
    return run(st);
  } catch (const fatal_error& error) {
    console_out(error.message);
    abandon(st);
    return 1;
  }
}

}  // namespace notalis
