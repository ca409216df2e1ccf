#include "update/extraction.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "format/rewrite.h"
#include "platform/folder_index.h"
#include "platform/process_server.h"
#include "platform/signals.h"
#include "update/failure.h"

namespace notalis {

namespace {

// A description file larger than this is not one; pkunzip writes none
// larger than 1 MiB.
constexpr std::size_t description_file_limit = std::size_t(1) << 24;

// FILE_ID.DIZ, else DESC.SDI, else (with --tidy, which takes its escape
// sequences and SAUCE record away) FILE_ID.ANS: a regular file the
// extractor wrote, read through the handle it was checked on, as an
// extractor's child may still be running (see process_server) and a name
// there may come to stand for something else.
std::vector<std::string> chosen_description(const std::string& folder, const folder_index& extracted, bool ansi) {
  std::optional<found_file> found = open_regular_file_in(extracted, folder, "file_id.diz");
  if (!found) found = open_regular_file_in(extracted, folder, "desc.sdi");
  if (!found && ansi) found = open_regular_file_in(extracted, folder, "file_id.ans");
  std::string bytes;
  if (!found) return {};
  if (!found->file || !read_rest(found->file, bytes, description_file_limit))
    last_error().fatal("Can't Open Description File\n", found->path);
  return description_lines(bytes);
}

// An extractor that failed may have failed for want of room in the
// scratch folder (a full or unwritable $TMPDIR), where even its messages
// go: then the run cannot go on, and no archive is to blame.
void check_scratch_takes_files(const std::string& folder) {
  std::string probe = join_path(folder, "temp_id.diz");
  file_handle file = create_new_file(probe);
  static const std::string block(4096, ' ');
  bool ok = file && write_bytes(file, block.data(), block.size());
  int error = errno;
  ok = file.close() && ok;
  if (!ok && error == 0) error = errno;
  remove_file(probe);
  if (!ok) fatal("Can't Write " + probe + "\n", probe, error);
}

// One archive's extractor run: a fresh program, or a child of its slot's
// server while the run lasts (the server goes back to the slot when the
// run is over). An owner that goes while it runs ends it: a child of a
// server ends with the server.
class extractor_run {
 public:
  explicit extractor_run(std::unique_ptr<child_process> child) : child_(std::move(child)) {}
  explicit extractor_run(std::unique_ptr<process_server>& home) : home_(&home), server_(std::move(home)) {}
  ~extractor_run() {
    if (server_ && server_->done() && server_->running()) *home_ = std::move(server_);
  }
  extractor_run(const extractor_run&) = delete;
  extractor_run& operator=(const extractor_run&) = delete;

  bool done() { return child_ ? child_->done() : server_->done(); }
  const program_outcome& outcome() const { return child_ ? child_->outcome() : server_->outcome(); }
  // The server went before it said how the run ended.
  bool lost() const { return server_ && server_->lost(); }

  // Waits for the run to end, or for a stop of the run (or of the
  // extractor, when `stopping` is given and says so).
  void wait(const std::atomic<bool>* stopping) {
    while (!done()) {
      if ((stopping != nullptr && *stopping) || pending_stop_signal() != 0) return;
      if (child_)
        child_process::wait_for_any({child_.get()});
      else
        server_->wait();
    }
  }

 private:
  std::unique_ptr<child_process> child_;
  std::unique_ptr<process_server>* home_ = nullptr;
  std::unique_ptr<process_server> server_;
};

// The scratch folders the runs write in, each with a file for the
// extractor's standard error, and what both ways of running share:
// starting a run in a slot and collecting what it left there. Where the
// extractor is this project's own pkunzip and the system has servers,
// each slot has a pkunzip server of its own, started with the slot's
// first run, that forks a child for each archive: a fraction of the cost
// of a fresh program. Any other extractor is started afresh for each.
class extractor_slots {
 public:
  struct slot {
    std::string folder;  // where the extractor writes the members
    file_handle errors;  // its standard error
    std::unique_ptr<process_server> server;
    bool served = false;  // runs go to the server
  };

  // With `in_turn`, the run waits on each archive in turn: a served child's
  // answer is taken before it has ended, and its next child is made ready
  // ahead (see process_server).
  extractor_slots(const settings& s, run_scratch& scratch, std::size_t count, bool in_turn)
      : settings_(s), scratch_(scratch), in_turn_(in_turn) {
    if (process_servers_supported) serving_program_ = open_serving_program(settings_.extractor);
    for (std::size_t i = 0; i < count; ++i) add();
  }

  // One more slot, its folder and its file made; earlier slots stay where
  // they are.
  slot& add() {
    std::size_t i = places_.size();
    slot& place = places_.emplace_back();
    place.folder = join_path(scratch_.path(), "x" + std::to_string(i));
    place.served = static_cast<bool>(serving_program_);
    std::string errors = join_path(scratch_.path(), "errors" + std::to_string(i));
    place.errors = create_new_file(errors);
    if (!place.errors) last_error().fatal("Can't Make Scratch Folder\n", errors);
    if (!make_folder(place.folder)) last_error().fatal("Can't Make Scratch Folder\n", place.folder);
    return place;
  }

  slot& operator[](std::size_t i) { return places_[i]; }

  // Empties the slot of what a run wrote that was not collected.
  static void discard_late_words(slot& place) {
    std::string discarded;
    take_contents(place.errors, discarded, program_words_bytes);
    empty_folder(place.folder);
  }
  std::size_t size() const { return places_.size(); }

  std::unique_ptr<extractor_run> start(slot& place, const std::string& archive) const {
    std::vector<std::string> args{"-o", archive, "*.DIZ", "*.SDI"};
    if (settings_.request.tidy.tidy) args.push_back("*.ANS");
    const int limit = settings_.request.extractor_timeout;
    if (place.served) {
      if (!place.server)
        place.server = std::make_unique<process_server>(serving_program_, place.folder, place.errors, in_turn_);
      if (place.server->ready()) {
        // A child whose answer was taken before it ended: what it may have
        // written after its run was collected is not the next archive's.
        if (in_turn_) discard_late_words(place);
        if (place.server->start(args, limit)) return std::make_unique<extractor_run>(place.server);
      }
      // A server that cannot be started, or has gone, is not started again.
      place.server.reset();
      place.served = false;
    }
    // What the extractor says on its standard output is of no use here.
    return std::make_unique<extractor_run>(
        std::make_unique<child_process>(settings_.extractor, args, place.folder, null_device(), place.errors, limit));
  }

  // Waits for `run` to end, or for a stop of the run (or of the
  // extractor, when `stopping` is given and says so); the run's owner
  // ends it then. A run whose server went before it said how the run
  // ended is made again afresh, from an empty slot.
  void wait(std::unique_ptr<extractor_run>& run, slot& place, const std::string& archive,
            const std::atomic<bool>* stopping = nullptr) const {
    run->wait(stopping);
    if (!run->done() || !run->lost()) return;
    run.reset();
    discard_late_words(place);
    run = start(place, archive);
    run->wait(stopping);
  }

  // What a run that ended left in its slot, which is then empty again.
  extraction collect(slot& place, const program_outcome& outcome) const {
    extraction result;
    result.outcome = outcome;
    if (result.extractor_failed()) check_scratch_takes_files(place.folder);
    take_contents(place.errors, result.messages, program_words_bytes);
    // One look at the folder: it gives the description and what to remove,
    // as nothing one archive brought may be read as another's.
    folder_index extracted = folder_index::read(place.folder);
    try {
      if (result.extracted())
        result.description = ending_at_nul(tidied_description(
            chosen_description(place.folder, extracted, settings_.request.tidy.tidy), settings_.request.tidy));
    } catch (...) {
      remove_names(place.folder, extracted.names());
      throw;
    }
    remove_names(place.folder, extracted.names());
    return result;
  }

 private:
  const settings& settings_;
  run_scratch& scratch_;
  const bool in_turn_;
  // The extractor's file, open, when it is a pkunzip that serves runs.
  file_handle serving_program_;
  std::deque<slot> places_;
};

// Each worker starts and waits for its own extractor runs, so that
// starting one (which holds its caller until the program is loaded) does
// not hold the others up.
class parallel_extraction : public extractor {
 public:
  // The workers and their folders come with the archives: a listing with
  // none present starts nothing.
  parallel_extraction(const settings& s, run_scratch& scratch, int jobs)
      : settings_(s), scratch_(scratch), jobs_wanted_(static_cast<std::size_t>(jobs)) {}
  ~parallel_extraction() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_waiting_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  ticket submit(const std::string& archive) override {
    // A worker and its slot more only while every one is busy: a listing
    // with one archive present starts one.
    if (!slots_) slots_.emplace(settings_, scratch_, 0, false);
    if (workers_.size() < jobs_wanted_ && pending() >= workers_.size()) {
      extractor_slots::slot& place = slots_->add();
      workers_.emplace_back([this, &place] { work(place); });
    }
    auto next = std::make_shared<job>();
    next->archive = archive;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_[submitted_] = next;
      queue_.push_back(next);
    }
    work_waiting_.notify_one();
    return submitted_++;
  }

  extraction take(ticket t) override {
    std::shared_ptr<job> wanted;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wanted = jobs_.at(t);
      // In short steps, so that a stop signal is seen soon.
      while (!wanted->done) {
        work_done_.wait_for(lock, std::chrono::milliseconds(100));
        if (pending_stop_signal() != 0) break;
      }
      jobs_.erase(t);
    }
    check_stop();
    ++taken_;
    if (wanted->failure) fatal(*wanted->failure);
    return std::move(wanted->result);
  }

  std::size_t pending() const override { return submitted_ - taken_; }

 private:
  struct job {
    std::string archive;
    bool done = false;
    extraction result;
    std::optional<std::string> failure;  // a fatal condition's message
  };

  void work(extractor_slots::slot& place) {
    for (;;) {
      std::shared_ptr<job> next;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_waiting_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        next = queue_.front();
        queue_.pop_front();
      }
      extraction result;
      std::optional<std::string> failure;
      try {
        std::unique_ptr<extractor_run> run = slots_->start(place, next->archive);
        slots_->wait(run, place, next->archive, &stopping_);
        // Stopped early, the run's owner ends it and nothing is collected.
        if (run->done()) {
          program_outcome outcome = run->outcome();
          run.reset();
          result = slots_->collect(place, outcome);
        }
      } catch (const fatal_error& error) {
        failure = error.message;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        next->result = std::move(result);
        next->failure = std::move(failure);
        next->done = true;
      }
      work_done_.notify_all();
    }
  }

  const settings& settings_;
  run_scratch& scratch_;
  std::size_t jobs_wanted_;
  std::optional<extractor_slots> slots_;
  std::mutex mutex_;
  std::condition_variable work_waiting_;
  std::condition_variable work_done_;
  std::deque<std::shared_ptr<job>> queue_;       // not yet started
  std::map<ticket, std::shared_ptr<job>> jobs_;  // submitted, not taken
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> workers_;
  ticket submitted_ = 0;
  ticket taken_ = 0;
};

// One run at a time needs no worker: take() starts each run and waits
// for it. The next archive's run starts as soon as the one before it has
// ended, in the other of two slots, while that one's results are read.
class serial_extraction : public extractor {
 public:
  serial_extraction(const settings& s, run_scratch& scratch) : settings_(s), scratch_(scratch) {}

  ticket submit(const std::string& archive) override {
    if (!slots_) slots_.emplace(settings_, scratch_, 2, true);
    queue_.push_back(archive);
    return submitted_++;
  }

  // Tickets are taken in the order given: `t` is the oldest, either the
  // run started ahead or the first in the queue.
  extraction take(ticket) override {
    ++taken_;
    if (!ahead_) start_ahead(0);
    std::unique_ptr<extractor_run> run = std::move(ahead_);
    extractor_slots::slot& place = (*slots_)[ahead_place_];
    slots_->wait(run, place, ahead_archive_);
    check_stop();
    program_outcome outcome = run->outcome();
    run.reset();
    if (!queue_.empty()) start_ahead(1 - ahead_place_);
    return slots_->collect(place, outcome);
  }

  std::size_t pending() const override { return submitted_ - taken_; }

 private:
  void start_ahead(std::size_t place) {
    ahead_place_ = place;
    ahead_archive_ = std::move(queue_.front());
    queue_.pop_front();
    ahead_ = slots_->start((*slots_)[ahead_place_], ahead_archive_);
  }

  const settings& settings_;
  run_scratch& scratch_;
  std::optional<extractor_slots> slots_;  // made with the first archive
  std::deque<std::string> queue_;         // submitted, not started
  std::unique_ptr<extractor_run> ahead_;  // the next run, started
  std::string ahead_archive_;
  std::size_t ahead_place_ = 0;
  ticket submitted_ = 0;
  ticket taken_ = 0;
};

}  // namespace

std::unique_ptr<extractor> make_extractor(const settings& s, run_scratch& scratch, int jobs) {
  if (jobs <= 1) return std::make_unique<serial_extraction>(s, scratch);
  return std::make_unique<parallel_extraction>(s, scratch, jobs);
}

}  // namespace notalis
