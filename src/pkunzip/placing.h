// The chosen members that arrived whole, renamed from their temporary
// files onto their names in the working directory, in the order they are
// written (the description names first); each one written said as
// "  inflating: NAME" on standard output.
#ifndef PKUNZIP_PLACING_H
#define PKUNZIP_PLACING_H

#include "pkunzip/extract.h"
#include "pkunzip/member_choice.h"
#include "pkunzip/run_messages.h"

namespace pkunzip {

// Places the members of `chosen` that are ready, replacing a file of the
// same name (in any spelling) only with `overwrite`; counts them in
// `rep.written` and complains of each that could not be placed.
void place_members(chosen_members& chosen, bool overwrite, report& rep, run_messages& messages);

}  // namespace pkunzip

#endif
