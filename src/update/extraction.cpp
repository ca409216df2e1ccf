#include "update/extraction.h"

#include <cerrno>

#include "format/rewrite.h"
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
  for (int i = 0; i < std::max(jobs, 1); ++i) {
    slot place;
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
    slots_.push_back(std::move(place));
  }
}

extraction_pool::~extraction_pool() = default;

void extraction_pool::start_waiting() {
  for (job& waiting : jobs_) {
    if (waiting.slot >= 0) continue;
    std::size_t free = 0;
    while (free < slots_.size() && slots_[free].busy) ++free;
    if (free == slots_.size()) return;
    slot& place = slots_[free];
    place.busy = true;
    waiting.slot = static_cast<int>(free);
    // What the extractor says on its standard output is of no use here.
    waiting.child = std::make_unique<child_process>(settings_.extractor,
                                                    std::vector<std::string>{"-o", waiting.archive, "*.DIZ", "*.SDI"},
                                                    place.folder, null_device(), place.errors,
                                                    settings_.request.extractor_timeout);
  }
}

extraction_pool::ticket extraction_pool::submit(const std::string& archive) {
  jobs_.push_back({next_, archive, -1, nullptr});
  start_waiting();
  return next_++;
}

extraction_pool::job& extraction_pool::find(ticket t) {
  for (job& j : jobs_)
    if (j.id == t) return j;
  fatal("notalis: no extraction " + std::to_string(t) + "\n");
}

extraction extraction_pool::take(ticket t) {
  for (;;) {
    start_waiting();
    job& wanted = find(t);
    if (wanted.slot >= 0 && wanted.child->done()) break;
    std::vector<child_process*> running;
    for (job& j : jobs_)
      if (j.child) running.push_back(j.child.get());
    child_process::wait_for_any(running);
    check_stop();
  }
  job& done = find(t);
  slot& place = slots_[static_cast<std::size_t>(done.slot)];
  extraction result;
  result.outcome = done.child->outcome();
  take_contents(place.errors, result.messages, 1 << 16);
  // One look at the folder: it gives the description and what to remove,
  // as nothing one archive brought may be read as another's.
  folder_index extracted = folder_index::read(place.folder);
  if (result.outcome.status == 0) result.description = chosen_description(place.folder, extracted);
  remove_names(place.folder, extracted.names());
  place.busy = false;
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
    if (it->id == t) {
      jobs_.erase(it);
      break;
    }
  start_waiting();
  return result;
}

}  // namespace notalis
