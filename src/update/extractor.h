// What the update asks of the description extractor: archives handed in
// in listing order, their results handed back in that order, whatever
// order the runs end in. The extractor processes are behind this (see
// extraction.h); a test gives the update an extractor of its own.
#ifndef NOTALIS_UPDATE_EXTRACTOR_H
#define NOTALIS_UPDATE_EXTRACTOR_H

#include <cstddef>
#include <string>
#include <vector>

#include "format/extractor_status.h"
#include "platform/process.h"

namespace notalis {

struct extraction {
  program_outcome outcome;
  // The chosen description file's lines (FILE_ID.DIZ, else DESC.SDI, any
  // case), each with its line end; empty when none describes anything.
  std::vector<std::string> description;
  std::string messages;  // what the extractor wrote on its standard error

  // Whether the extractor wrote what it found, all of it, what it had
  // when it stopped at a bound of its run, or the description that came
  // out whole from a damaged archive (what it wrote is whole).
  bool extracted() const {
    return outcome.status == extractor_status::written || outcome.status == extractor_status::bounded ||
           outcome.status == extractor_status::written_from_damaged;
  }
  // The archive's structure is cut or broken, whether or not its
  // description came out whole: it is never published.
  bool damaged() const {
    return outcome.status == extractor_status::unreadable || outcome.status == extractor_status::written_from_damaged;
  }
  // No member matched: the archive is fine, it just carries no
  // description.
  bool extractor_failed() const {
    return !extracted() && outcome.status != extractor_status::none_matched && !not_an_archive();
  }
  // No reader recognised the file as an archive (a text file listed
  // beside the archives): no failure either.
  bool not_an_archive() const { return outcome.status == extractor_status::not_an_archive; }
};

class extractor {
 public:
  using ticket = std::size_t;

  virtual ~extractor() = default;

  // Has the archive extracted as soon as the extractor can.
  virtual ticket submit(const std::string& archive) = 0;

  // Waits for the extraction `ticket` stands for and hands over what it
  // made. Tickets are taken in the order they were given. A stop signal
  // or a fatal condition of the extraction ends the wait as it ends the
  // run.
  virtual extraction take(ticket t) = 0;

  // How many submitted extractions have not been taken.
  virtual std::size_t pending() const = 0;
};

}  // namespace notalis

#endif
