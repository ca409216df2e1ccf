// Pulling archives' descriptions out with the outside extractor pkunzip,
// several archives at once: each run in a scratch folder of its own,
// with its messages kept, so that what the update shows and writes comes
// in listing order whatever order the runs end in. A run that takes
// longer than the extractor time limit is stopped and counts as failed.
#ifndef NOTALIS_UPDATE_EXTRACTION_H
#define NOTALIS_UPDATE_EXTRACTION_H

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "update/settings.h"

namespace notalis {

struct extraction {
  program_outcome outcome;
  // The chosen description file's lines (FILE_ID.DIZ, else DESC.SDI, any
  // case), each with its line end; empty when none describes anything.
  std::vector<std::string> description;
  std::string messages;  // what the extractor wrote on its standard error

  // The extractor's status when no member matched: the archive is fine,
  // it just carries no description.
  bool extractor_failed() const { return outcome.status != 0 && outcome.status != 1; }
};

class extraction_pool {
 public:
  using ticket = std::size_t;

  // Up to `jobs` extractor runs at once, in folders below `scratch`.
  extraction_pool(const settings& s, const scratch_folder& scratch, int jobs);
  ~extraction_pool();
  extraction_pool(const extraction_pool&) = delete;
  extraction_pool& operator=(const extraction_pool&) = delete;

  // Has the archive extracted as soon as a run is free.
  ticket submit(const std::string& archive);

  // Waits for the extraction `ticket` stands for (starting the ones
  // after it as runs come free) and hands over what it made.
  extraction take(ticket t);

  // How many submitted extractions have not been taken.
  std::size_t pending() const { return jobs_.size(); }

 private:
  struct slot {
    std::string folder;  // where the extractor writes the members
    file_handle errors;  // its standard error
    bool busy = false;
  };
  struct job {
    ticket id;
    std::string archive;
    int slot = -1;
    std::unique_ptr<child_process> child;
  };

  void start_waiting();
  job& find(ticket t);

  const settings& settings_;
  std::vector<slot> slots_;
  std::deque<job> jobs_;  // in the order submitted
  ticket next_ = 0;
};

}  // namespace notalis

#endif
