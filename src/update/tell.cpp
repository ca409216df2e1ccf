/*
 * Routes the run's text to one console stream, chosen by what standard output carries.
 */
#include "update/tell.h"

#include "platform/console.h"

namespace notalis {

void tell(const run_request& request, std::string_view text) {
  if (request.output_is_data()) {
    console_err(text);
  } else {
    console_out(text);
  }
}

void tell_fatal(const run_request& request, std::string_view text) {
  tell(request, text);
  // With data on standard output, tell() already used standard error.
  if (!request.output_is_data() && !standard_streams_are_one()) console_err(text);
}

}  // namespace notalis
