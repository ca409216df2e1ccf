// Pulling archives' descriptions out with the outside extractor pkunzip,
// several archives at once: each worker starts its extractor runs and
// waits for them, each run in a scratch folder of its own with its
// messages kept, so that what the update shows and writes comes in
// listing order whatever order the runs end in. A run that takes longer
// than the extractor time limit is stopped and counts as failed.
#ifndef NOTALIS_UPDATE_EXTRACTION_H
#define NOTALIS_UPDATE_EXTRACTION_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/extractor_status.h"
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

  // Whether the extractor wrote what it found, all of it or what it had
  // when it stopped at a bound of its run (what it wrote is whole).
  bool extracted() const {
    return outcome.status == extractor_status::written || outcome.status == extractor_status::bounded;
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

class extraction_pool {
 public:
  using ticket = std::size_t;

  // Up to `jobs` extractor runs at once, in folders below `scratch`.
  extraction_pool(const settings& s, const scratch_folder& scratch, int jobs);
  // Ends every extractor still running, with what it started.
  ~extraction_pool();
  extraction_pool(const extraction_pool&) = delete;
  extraction_pool& operator=(const extraction_pool&) = delete;

  // Has the archive extracted as soon as a worker is free.
  ticket submit(const std::string& archive);

  // Waits for the extraction `ticket` stands for and hands over what it
  // made; a stop signal or a fatal condition of the extraction ends the
  // wait as it ends the run.
  extraction take(ticket t);

  // How many submitted extractions have not been taken.
  std::size_t pending() const { return submitted_ - taken_; }

 private:
  struct slot {
    std::string folder;  // where the extractor writes the members
    file_handle errors;  // its standard error
  };
  struct job {
    std::string archive;
    bool done = false;
    extraction result;
    std::optional<std::string> failure;  // a fatal condition's message
  };

  void work(slot& place);
  std::unique_ptr<child_process> start(slot& place, const std::string& archive) const;
  // Waits for `child` to end, or for a stop.
  void wait(child_process& child) const;
  // What a run that ended left in its slot, which is then empty again.
  extraction collect(slot& place, const program_outcome& outcome) const;
  extraction take_one_at_a_time(const std::shared_ptr<job>& wanted);

  const settings& settings_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable work_waiting_;
  std::condition_variable work_done_;
  std::deque<std::shared_ptr<job>> queue_;          // not yet started
  std::map<ticket, std::shared_ptr<job>> jobs_;     // submitted, not taken
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> workers_;
  // One run at a time needs no worker: take() starts each run and waits
  // for it. The next archive's run starts as soon as the one before it has
  // ended, in the other of two slots, while that one's results are read.
  bool one_at_a_time_ = false;
  std::unique_ptr<child_process> ahead_;  // the next run, started
  slot* ahead_place_ = nullptr;
  ticket submitted_ = 0;
  ticket taken_ = 0;
};

}  // namespace notalis

#endif
