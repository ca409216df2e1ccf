/*
 * Runs the extractor on an archive in the scratch folder, then picks a description from what it
 * left there. check_diz records the exit status in the run state, and choose_description looks
 * only at the folder's files.
 */
#include "description/extraction.h"

#include <cerrno>

#include "description/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace notalis {

void check_diz(run_state& st, const std::string& archive) {
  if (!st.dry_run && !st.quiet) {
    console_out("Found " + st.file_name + "\n");
    console_out("Checking for .DIZ or .SDI file\n");
  }
  // The extractor writes to a file of its own; ours must come first.
  console_flush();
  // What the extractor says on its standard output is of no use here.
  program_outcome outcome = run_program(st.extractor, {"-o", archive, "*.DIZ", "*.SDI"}, st.scratch->path(),
                                        null_device(), st.extractor_timeout);
  check_stop();
  st.result = outcome.status;
  if (outcome.timed_out)
    console_err("notalis: pkunzip stopped after " + std::to_string(st.extractor_timeout) + " seconds on " + archive +
                "\n");
  if (st.result == -1) console_err("Error from spawnl: " + error_text(outcome.start_error) + "\n");
}

bool choose_description(run_state& st) {
  const std::string& scratch = st.scratch->path();
  folder_index extracted = folder_index::read(scratch);
  std::optional<std::string> found = find_regular_file(extracted, scratch, "file_id.diz");
  // Stays -1 when only desc.sdi is found, so it tells the two kinds apart.
  st.which_one = found ? 0 : -1;
  if (!found) found = find_regular_file(extracted, scratch, "desc.sdi");
  if (!found) return false;
  // The name keeps the spelling found on disk, because comp_diz builds the path from it.
  st.file_type = found->substr(found->rfind('/') + 1);
  std::string bytes;
  // A file that cannot be read counts as no description.
  return read_file(*found, bytes, std::size_t(1) << 24) && !blank_description(bytes);
}

}  // namespace notalis
