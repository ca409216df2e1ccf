// The state of one run: every path, stream, line and status word that the
// parts of the program share. One record lives from start to exit and is
// passed to every operation; nothing is kept anywhere else.
#ifndef NOTALIS_RUN_RUN_STATE_H
#define NOTALIS_RUN_RUN_STATE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/text_stream.h"

namespace notalis {

// A condition the run cannot go on without. Its message (ending in a line
// end) is shown and the run ends with exit status 1.
struct fatal_error {
  std::string message;
};

[[noreturn]] void fatal(std::string message);

// As fatal(), followed by a line with the system's reason `error` (an
// errno value, taken where the failure happened), after `path` when the
// message does not name it.
[[noreturn]] void fatal(std::string message, const std::string& path, int error);

// A stop signal (see platform/signals.h) ended the run early.
struct stop_signal {
  int number;
};

// Ends the run when a stop signal has come.
void check_stop();

// What became of an entry whose archive is present.
enum class entry_outcome { rewritten, unchanged, no_description, extractor_failed, added };

struct run_totals {
  long lines = 0;    // listing lines read
  long entries = 0;  // entry lines among them
  long present = 0;  // entries whose archive is present
  long rewritten = 0;
  long unchanged = 0;
  long without_description = 0;
  long extractor_failures = 0;
  long missing = 0;  // entries whose archive is not in the upload folder
  long added = 0;    // entries --add-new appended
};

struct run_state {
  // From the command line.
  bool dry_run = false;  // read everything, write nothing, say what would change
  bool summary = false;  // show the totals at the end
  bool quiet = false;    // no status lines
  bool add_new = false;  // append entries for archives no entry names
  bool utf8_console = false;  // previews shown in UTF-8, not CP437
  int extractor_timeout = 60; // seconds an extractor run may take
  std::map<char, std::string> drives;  // DOS drive letters and their host folders
  std::string output;    // write the new listing here and leave the listing alone

  // From the configuration, set once.
  std::string cfgname;
  std::string upathname;     // upload folder, as configured
  std::string udirname;      // listing path, as configured
  std::string temp_dirname;  // new listing: base + ".tmp", or a free name beside it
  std::string backup_name;   // base + ".BAK"
  bool backup_is_listing = false;  // base + ".BAK" names the listing itself: no backup
  std::string listing_path;  // udirname as this platform opens it
  std::string listing_file;  // the file the listing path names, links resolved
  std::string upload_folder; // upathname as this platform opens it

  // Streams; each is open while its pointer is set.
  std::unique_ptr<text_reader> tfile;     // the listing, read only
  std::unique_ptr<text_writer> newfile;   // the new listing; removed unless kept
  std::unique_ptr<text_writer> desc_buf;  // scratch file while it is written
  std::unique_ptr<text_reader> desc_read; // scratch file while it is read back
  std::unique_ptr<text_reader> diz_file;  // the chosen description file

  // Lines. Each holds one line as read, line end kept, of any length.
  std::string linebuf;   // current listing line, also the lookahead between scanner calls
  std::string temp_str;  // unchanged copy of the current line
  std::string Dbuf;      // last line read while an old entry is captured
  std::string temp_buf;  // entry line from its 34th character: the old first description line
  std::string diz_buf;   // first line of the description file
  std::string built;     // output line being assembled

  // The entry being handled.
  std::string file_name;       // NAME.EXT
  std::size_t description_start = 0;  // where the entry line's description starts
  std::string full_file_name;  // the archive's absolute path, once found
  std::string file_size_str;
  std::string file_date_str;
  std::string file_type;       // chosen description file: "file_id.diz" or "desc.sdi"

  // Status words.
  int done = 0;      // 0: the current entry's archive is present
  int result = 0;    // extractor status: 0 = a description came out, -1 = could not start
  int compares = 0;  // 0: old and new first lines equal, case aside
  int which_one = 0; // 0: the last file looked for in the scratch folder exists

  // What this platform adds to the run.
  std::optional<scratch_folder> scratch;    // private folder for every scratch file
  std::optional<folder_index> upload_index; // upload folder, read once
  std::string extractor;                    // pkunzip as found at the start
  std::string held_end_mark;                // a last 0x1A line, held back for --add-new
  bool last_line_ended = true;              // the last line written had a line end
  file_identity listing_identity;           // the listing as locked
  run_totals totals;
};

// Closes the scratch and description files of the entry just handled.
void close_entry_streams(run_state& st);

// Writes one line to the new listing (nothing in a dry run); a failed
// write is fatal.
void put_line(run_state& st, std::string_view line);

// Writes a line that is not the listing's, such as an added entry,
// before a last 0x1A line that put_line() holds back.
void put_added_line(run_state& st, std::string_view line);

// Writes a last 0x1A line that put_line() held back.
void put_held_end_mark(run_state& st);

// One line read from the listing into `into`; false at end of file.
bool read_listing_line(run_state& st, std::string& into);

}  // namespace notalis

#endif
