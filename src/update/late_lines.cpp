/*
 * Polls the old listing for bytes added after the run read it and passes them on: as they are to
 * the backup copy, through as_dos_text to the new listing. A failed read, or a failed append to
 * the new listing, ends the watch with a message.
 */
#include "update/late_lines.h"

#include <cerrno>

#include "format/dos_text.h"
#include "platform/system.h"

namespace notalis {

std::string carry_late_lines(const late_lines& late) {
  const std::string& name = late.listing_name;
  block_reader& blocks = late.old_listing;
  // Let go of for the replacement with no name to read it by: nothing
  // more can be read.
  if (!blocks.file()) return {};
  file_handle copy;
  if (!late.backup_copy.empty()) {
    copy = open_regular_file(late.backup_copy, true);
    std::optional<file_info> opened = copy ? copy.info() : std::nullopt;
    if (!opened || !opened->identity.same_file(late.backup_copy_identity)) copy = file_handle();
  }
  // Carried from round to round, so that a carriage return and line feed split between two reads
  // can still be seen as one line end.
  bool after_cr = blocks.last_byte() == '\r';
  const std::string only_in = late.backup_copy.empty() ? late.shown_backup : "the old listing's other names";
  for (int waited = 0;; waited += 5) {
    // Asked before the read: when the answer is that no writer is left, the read that follows gets
    // everything they wrote.
    std::optional<bool> writers = open_for_writing_elsewhere(blocks.file(), late.old_name);
    std::string appended;
    if (!blocks.read_rest(appended)) {
      int error = errno;
      return "Listing " + name + " Replaced; Lines Added During the Run May Be Only in " + only_in + "\n" + name +
             ": " + error_text(error) + "\n";
    }
    if (!appended.empty()) {
      bool in_copy = copy && append_bytes(copy, appended.data(), appended.size());
      // The board may append to the new listing already.
      if (!late.new_listing.append_at_end(as_dos_text(appended, &after_cr))) {
        int error = errno;
        return "Listing " + name + " Replaced; Lines Added During the Run Are Only in " +
               (in_copy ? late.shown_backup : only_in) + "\n" + name + ": " + error_text(error) + "\n";
      }
    }
    // An empty answer is not equal to false, so it keeps the watch going. With watch_ms 12 the
    // rounds come at 0, 5, 10 and 15; with 0 there is still one.
    if (writers == false || waited >= late.watch_ms) break;
    sleep_milliseconds(5);
  }
  if (copy) (void)sync_file(copy);
  return {};
}

}  // namespace notalis
