// libarchive's pass over an archive it opened: member by member to the
// end, each whose last name component matches a pattern chosen by the
// rules of member_choice.h and its bytes read into its temporary file,
// until the end, a bound, the run's deadline or a stop signal. Damage
// seen on the way is noted in the run's messages, every other problem
// said there.
#ifndef PKUNZIP_LIBARCHIVE_PASS_H
#define PKUNZIP_LIBARCHIVE_PASS_H

#include <archive.h>

#include "pkunzip/archive_input.h"
#include "pkunzip/extract.h"
#include "pkunzip/member_choice.h"
#include "pkunzip/run_messages.h"

namespace pkunzip {

// What libarchive made of an archive it could open: the members chosen,
// by folded name, and whether it read the archive to its end.
struct libarchive_pass {
  explicit libarchive_pass(const request& req) : chosen(req) {}
  chosen_members chosen;
  run_budget budget;
  bool unreadable = false;
  bool unnamed = false;  // a member whose name libarchive could not give: a reader may
};

// Reads the archive open in `a`, which reads `file`.
libarchive_pass read_with_libarchive(struct archive* a, const archive_file& file, const request& req,
                                     run_messages& messages);

}  // namespace pkunzip

#endif
