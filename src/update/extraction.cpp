#include "update/extraction.h"

#include <cerrno>

#include "format/rewrite.h"
#include "platform/signals.h"
#include "update/failure.h"

namespace notalis {

namespace {

// A description file larger than this is not one; pkunzip writes none
// larger than 1 MiB.
constexpr std::size_t description_file_limit = std::size_t(1) << 24;

std::vector<std::string> chosen_description(const std::string& folder, const folder_index& extracted) {
  std::optional<std::string> found = find_regular_file(extracted, folder, "file_id.diz");
  if (!found) found = find_regular_file(extracted, folder, "desc.sdi");
  std::string bytes;
  if (!found) return {};
  if (!read_file(*found, bytes, description_file_limit)) {
    int error = errno;
    fatal("Can't Open Description File\n", *found, error);
  }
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

}  // namespace

extraction_pool::extraction_pool(const settings& s, const scratch_folder& scratch, int jobs)
    : settings_(s), one_at_a_time_(jobs <= 1) {
  slots_.resize(one_at_a_time_ ? 2 : static_cast<std::size_t>(jobs));
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    slot& place = slots_[i];
    place.folder = join_path(scratch.path(), "x" + std::to_string(i));
    std::string errors = join_path(scratch.path(), "errors" + std::to_string(i));
    place.errors = create_new_file(errors);
    if (!place.errors) {
      int error = errno;
      fatal("Can't Make Scratch Folder\n", errors, error);
    }
    if (!make_folder(place.folder)) {
      int error = errno;
      fatal("Can't Make Scratch Folder\n", place.folder, error);
    }
  }
  // Each worker starts and waits for its own extractor runs, so that
  // starting one (which holds its caller until the program is loaded) does
  // not hold the others up.
  if (!one_at_a_time_)
    for (slot& place : slots_) workers_.emplace_back([this, &place] { work(place); });
}

extraction_pool::~extraction_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_waiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::unique_ptr<child_process> extraction_pool::start(slot& place, const std::string& archive) const {
  // What the extractor says on its standard output is of no use here.
  return std::make_unique<child_process>(settings_.extractor, std::vector<std::string>{"-o", archive, "*.DIZ", "*.SDI"},
                                         place.folder, null_device(), place.errors,
                                         settings_.request.extractor_timeout);
}

void extraction_pool::wait(child_process& child) const {
  while (!child.done()) {
    if (stopping_ || pending_stop_signal() != 0) return;  // the child's owner ends it
    child_process::wait_for_any({&child});
  }
}

extraction extraction_pool::collect(slot& place, const program_outcome& outcome) const {
  extraction result;
  result.outcome = outcome;
  if (result.extractor_failed()) check_scratch_takes_files(place.folder);
  take_contents(place.errors, result.messages, 1 << 16);
  // One look at the folder: it gives the description and what to remove,
  // as nothing one archive brought may be read as another's.
  folder_index extracted = folder_index::read(place.folder);
  try {
    if (result.extracted())
      result.description = tidied_description(chosen_description(place.folder, extracted), settings_.request.tidy);
  } catch (...) {
    remove_names(place.folder, extracted.names());
    throw;
  }
  remove_names(place.folder, extracted.names());
  return result;
}

void extraction_pool::work(slot& place) {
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
      std::unique_ptr<child_process> child = start(place, next->archive);
      wait(*child);
      // Stopped early, the child's owner ends it and nothing is collected.
      if (child->done()) {
        program_outcome outcome = child->outcome();
        child.reset();
        result = collect(place, outcome);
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

extraction_pool::ticket extraction_pool::submit(const std::string& archive) {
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

// Jobs are taken in the order submitted: `wanted` is the oldest, and
// either the run started ahead or the first in the queue.
extraction extraction_pool::take_one_at_a_time(const std::shared_ptr<job>& wanted) {
  if (!ahead_) {
    queue_.pop_front();
    ahead_place_ = &slots_.front();
    ahead_ = start(*ahead_place_, wanted->archive);
  }
  std::unique_ptr<child_process> child = std::move(ahead_);
  slot& place = *ahead_place_;
  wait(*child);
  check_stop();
  program_outcome outcome = child->outcome();
  child.reset();
  if (!queue_.empty()) {
    ahead_place_ = &place == &slots_[0] ? &slots_[1] : &slots_[0];
    ahead_ = start(*ahead_place_, queue_.front()->archive);
    queue_.pop_front();
  }
  return collect(place, outcome);
}

extraction extraction_pool::take(ticket t) {
  if (one_at_a_time_) {
    std::shared_ptr<job> wanted = jobs_.at(t);
    jobs_.erase(t);
    ++taken_;
    return take_one_at_a_time(wanted);
  }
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

}  // namespace notalis
