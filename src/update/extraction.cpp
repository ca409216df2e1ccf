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

}  // namespace

extraction_pool::extraction_pool(const settings& s, const scratch_folder& scratch, int jobs) : settings_(s) {
  slots_.resize(static_cast<std::size_t>(std::max(jobs, 1)));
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
  // not hold the others up. One run at a time needs no worker: take()
  // runs it, and spares the hand-over between threads.
  if (slots_.size() > 1)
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

extraction extraction_pool::extract(slot& place, const std::string& archive) {
  extraction result;
  {
    // What the extractor says on its standard output is of no use here.
    child_process child(settings_.extractor, {"-o", archive, "*.DIZ", "*.SDI"}, place.folder, null_device(),
                        place.errors, settings_.request.extractor_timeout);
    while (!child.done()) {
      if (stopping_ || pending_stop_signal() != 0) return result;  // the child's owner ends it
      child_process::wait_for_any({&child});
    }
    result.outcome = child.outcome();
  }
  take_contents(place.errors, result.messages, 1 << 16);
  // One look at the folder: it gives the description and what to remove,
  // as nothing one archive brought may be read as another's.
  folder_index extracted = folder_index::read(place.folder);
  try {
    if (result.extracted()) result.description = chosen_description(place.folder, extracted);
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
      result = extract(place, next->archive);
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

extraction extraction_pool::take(ticket t) {
  if (workers_.empty()) {
    // Jobs are taken in the order submitted, so `t` is the oldest.
    std::shared_ptr<job> wanted = jobs_.at(t);
    jobs_.erase(t);
    queue_.pop_front();
    ++taken_;
    extraction result = extract(slots_.front(), wanted->archive);
    check_stop();
    return result;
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
