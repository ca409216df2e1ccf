// How programs are found and waited for, the same on every platform, over
// the system calls of process_<platform>.cpp (see process_native.h).
#include "platform/process.h"

#include <algorithm>

#include "platform/process_native.h"
#include "platform/signals.h"

namespace notalis {

std::optional<std::string> find_program_in(const std::string& folder, const std::string& name) {
  for (const char* suffix : {"", ".COM", ".EXE"}) {
    std::string candidate = join_path(folder, name + suffix);
    if (native::is_program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  std::string list = environment("PATH");
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(path_list_separator, start);
    if (end == std::string::npos) end = list.size();
    std::string folder = native::path_entry_folder(list.substr(start, end - start));
    start = end + 1;
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

std::optional<std::string> find_program(const std::string& name) {
  for (const std::string& folder : search_folders())
    if (std::optional<std::string> found = find_program_in(folder, name)) return found;
  return std::nullopt;
}

bool child_process::ended_at_time_limit() {
  if (monotonic_milliseconds() < deadline_ms_) return false;
  end_group();
  outcome_.timed_out = true;
  return true;
}

void child_process::wait_for_any(const std::vector<child_process*>& children, int at_most_ms) {
  long long until = at_most_ms < 0 ? -1 : monotonic_milliseconds() + at_most_ms;
  for (;;) {
    std::vector<native_wait> handles;
    long long wait_ms = 100;  // short steps, so that a stop signal is seen soon
    for (child_process* child : children) {
      if (child->done()) return;
      native_wait handle;
      if (handles.size() < most_waited_together && child->wait_handle(handle)) handles.push_back(handle);
      wait_ms = std::min(wait_ms, std::max(0LL, child->deadline_ms_ - monotonic_milliseconds()));
    }
    if (children.empty() || pending_stop_signal() != 0) return;
    if (until >= 0) {
      long long left = until - monotonic_milliseconds();
      if (left <= 0) return;
      wait_ms = std::min(wait_ms, left);
    }
    // Children the system cannot wait for with the others are looked at
    // in turn.
    if (handles.size() < children.size()) wait_ms = std::min(wait_ms, 2LL);
    wait_on_any(handles, wait_ms);
  }
}

}  // namespace notalis
