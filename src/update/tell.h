// Where the run's own lines go: status lines, reports, totals and fatal
// messages. Standard output, unless that carries the new listing (-o -)
// or its diff: then standard error. The one place that decides it, for
// the update and the command line alike.
#ifndef NOTALIS_UPDATE_TELL_H
#define NOTALIS_UPDATE_TELL_H

#include <string_view>

#include "update/settings.h"

namespace notalis {

// A line of the run's own: on standard output unless that carries data.
void tell(const run_request& request, std::string_view text);

// A fatal message: as tell(), and on standard error too unless both
// streams go to one file, so that neither >/dev/null nor 2>/dev/null
// hides it.
void tell_fatal(const run_request& request, std::string_view text);

}  // namespace notalis

#endif
