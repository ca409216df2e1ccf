/*
 * Renames the members that are ready to their final names, in order, and prints and counts those
 * placed. One folder_spellings serves the whole run, so each member is checked against the files
 * placed before it as well.
 */
#include "pkunzip/placing.h"

#include <cerrno>
#include <cstdio>

#include "pkunzip/names.h"
#include "platform/system.h"

namespace pkunzip {

void place_members(chosen_members& chosen, bool overwrite, report& rep, run_messages& messages) {
  folder_spellings spellings;
  for (choice* c : chosen.in_order()) {
    if (!c->ready) continue;
    switch (c->out.place(c->name, overwrite, spellings)) {
      case temp_output::placed::yes:
        std::printf("  inflating: %s\n", safe_text(c->name, utf8_messages()).c_str());
        ++rep.written;
        break;
      case temp_output::placed::kept_existing:
        // The existing file stays, and nothing is counted or reported here.
        break;
      case temp_output::placed::failed:
        messages.complain(c->name + ": cannot write: " + notalis::error_text(errno));
        break;
    }
  }
}

}  // namespace pkunzip
