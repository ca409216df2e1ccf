/*
 * Looks for a reason against an archive in a fixed order, the extraction's own result, the
 * whole-archive test, then the scanner, and stops at the first.
 */
#include "update/distrust.h"

namespace notalis {

std::optional<distrusted> distrust(upload_checks* checks, const extraction& found, const std::string& archive,
                                   bool listed) {
  if (found.damaged())
    return distrusted{"damaged archive (" + damage_reason(found.messages, archive, found.outcome.status) + ")"};
  if (checks == nullptr) return std::nullopt;
  // A reason that does not begin with "damaged" sets `wanting` to false.
  if (checks->testing() && !found.not_an_archive())
    if (std::optional<std::string> why = checks->damage(archive)) return distrusted{*why, why->starts_with("damaged")};
  if (checks->scanning() && (!listed || checks->testing()))
    if (std::optional<std::string> why = checks->unclean(archive)) return distrusted{"scan failed (" + *why + ")"};
  return std::nullopt;
}

}  // namespace notalis
