/*
 * Prints problems on standard error under one shared count, or sets them aside while an outside
 * reader may still be tried.
 */
#include "pkunzip/run_messages.h"

#include <cstdio>

#include "pkunzip/names.h"

namespace pkunzip {

namespace {

// No archive makes a run say more than a few lines.
constexpr int complaint_limit = 8;

}  // namespace

bool utf8_messages() {
  static const bool utf8 = messages_in_utf8();
  return utf8;
}

report run_messages::with_damage(report rep) {
  if (damage_.empty()) return rep;
  // Cleared first, or complain could set the damage line aside unprinted.
  holding_ = false;
  complain("damaged archive: " + damage_);
  rep.damaged = true;
  rep.unreadable = true;
  return rep;
}

void run_messages::complain(const std::string& what) {
  if (holding_ && readers_there_()) {
    held_.push_back(what);
    return;
  }
  // Seven problems are printed in full; the eighth gives way to the closing note, and later ones
  // are dropped.
  if (++complaints_ > complaint_limit) return;
  if (complaints_ == complaint_limit) {
    std::fprintf(stderr, "pkunzip: %s: further problems not shown\n", safe_text(archive_, utf8_messages()).c_str());
    return;
  }
  std::fprintf(stderr, "pkunzip: %s: %s\n", safe_text(archive_, utf8_messages()).c_str(),
               safe_text(what, utf8_messages()).c_str());
}

}  // namespace pkunzip
