// What one run over one archive says on standard error: each problem as
// "pkunzip: ARCHIVE: PROBLEM", at most a few lines an archive, names made
// fit for a terminal. While libarchive has a go at an archive that an
// outside reader may read instead, complaints are held; they are said
// only when no reader is tried. Damage is said once, with its first sign,
// whoever read the archive.
#ifndef PKUNZIP_RUN_MESSAGES_H
#define PKUNZIP_RUN_MESSAGES_H

#include <functional>
#include <string>
#include <vector>

#include "pkunzip/extract.h"

namespace pkunzip {

// Whether messages may hold UTF-8 as it is, looked at once.
bool utf8_messages();

class run_messages {
 public:
  // `readers_there` tells whether an outside reader is there to try; it
  // is asked only while complaints are held.
  run_messages(const std::string& archive, std::function<bool()> readers_there)
      : archive_(archive), readers_there_(std::move(readers_there)) {}

  void complain(const std::string& what);
  // From here on, complaints wait (while a reader is there to try), or
  // are said again.
  void hold(bool on) { holding_ = on; }
  // The complaints held, in the order they came.
  const std::vector<std::string>& held() const { return held_; }

  // The first sign that the archive is damaged is kept.
  void note_damage(const std::string& reason) {
    if (damage_.empty()) damage_ = reason;
  }
  bool damage_seen() const { return !damage_.empty(); }
  // `rep`, and when damage was seen, said so ("damaged archive: ...")
  // and marked damaged and unreadable.
  report with_damage(report rep);

 private:
  const std::string& archive_;
  std::function<bool()> readers_there_;
  int complaints_ = 0;
  bool holding_ = false;
  std::vector<std::string> held_;
  std::string damage_;
};

}  // namespace pkunzip

#endif
