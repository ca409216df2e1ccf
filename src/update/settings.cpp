#include "update/settings.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "format/config.h"
#include "format/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "update/failure.h"

namespace notalis {

namespace {

// A configured path as this host opens it: a DOS drive letter through
// its mapping, "\" as a folder separator, and each folder and the file
// name found without regard to case when the exact spelling is not
// there.
std::string host_path(const run_request& request, const std::string& configured) {
  drive_path split = split_drive(configured);
  std::string path = native_path(split.rest);
  if (split.drive != 0) {
    auto mapped = request.drives.find(split.drive);
    // Where drives are the system's own, an unmapped one is taken as it is.
    if (mapped == request.drives.end() && has_drive_letters()) return find_path_ignoring_case(native_path(configured));
    if (mapped == request.drives.end()) {
      std::string letter(1, split.drive);
      fatal("Drive " + letter + ": Is Not Mapped\nMap it to a folder with --drive " + letter +
            "=FOLDER or NOTALIS_DRIVE_" + letter + "=FOLDER\n");
    }
    // The root of the drive is the mapped folder itself: one separator
    // between them, whichever this platform writes.
    path = join_path(mapped->second, path.starts_with('/') || path.starts_with('\\') ? path.substr(1) : path);
  }
  return find_path_ignoring_case(path);
}

config_paths read_config(const std::string& config_file) {
  const std::string message = "Can't Find Configuration File or File Failed to Open\n";
  std::optional<file_info> info = stat_path(config_file);
  if (info && info->directory) fatal(message, config_file, EISDIR);
  if (info && !info->regular) fatal(message + config_file + ": Not a Regular File\n");
  std::string bytes;
  if (!read_file(config_file, bytes, 1 << 20)) last_error().fatal(message, config_file);
  config_paths paths = parse_config(bytes);
  if (paths.lacking_line != 0) {
    std::string hint;
    if (paths.lines == 2)
      hint = config_file +
             " has two lines, but lines 1 and 2 are not used: line 3 is the upload folder, line 4 the listing\n";
    fatal("Configuration File Lacks Line " + std::to_string(paths.lacking_line) + "\n" + hint);
  }
  return paths;
}

// pkunzip beside this program (installed side by side), else on PATH;
// never in the working directory.
std::string find_extractor() {
  std::string own = running_program_folder();
  if (!own.empty())
    if (std::optional<std::string> beside = find_program_in(own, "pkunzip")) return *beside;
  if (std::optional<std::string> on_path = find_program("pkunzip")) return *on_path;
  std::string looked = own.empty() ? std::string() : "beside notalis in " + own + ", ";
  std::string folders;
  for (const std::string& folder : search_folders())
    folders += (folders.empty() ? std::string() : std::string(1, path_list_separator)) + folder;
  fatal("Can't Find pkunzip\nLooked " + looked + "in the PATH folders " + (folders.empty() ? "(none)" : folders) +
        "\n");
}

}  // namespace

settings read_settings(const run_request& request) {
  settings s;
  s.request = request;
  config_paths paths = read_config(request.config_file);
  s.upload_name = paths.upload_folder;
  s.listing_name = paths.listing;
  s.upload_folder = absolute_path(host_path(request, s.upload_name));
  s.listing_path = host_path(request, s.listing_name);
  if (!is_readable_folder(s.upload_folder)) {
    // A DOS path names the host folder it was mapped to and tried.
    last_error().fatal("Can't Open Upload Folder " + s.upload_name + "\n", s.upload_folder);
  }
  s.extractor = find_extractor();
  if (!request.quarantine.empty()) {
    s.quarantine_folder = absolute_path(native_path(request.quarantine));
    if (!is_readable_folder(s.quarantine_folder)) {
      last_error().fatal("Can't Open Quarantine Folder " + request.quarantine + "\n", s.quarantine_folder);
    }
  }
  // Test hooks: the tests that hold a run at the lock, or hold the
  // listing open past the replacement, need not wait the whole while.
  auto milliseconds = [](const char* name, int& value) {
    std::string wanted = environment(name);
    if (!wanted.empty() && wanted.size() < 7 && wanted.find_first_not_of("0123456789") == std::string::npos)
      value = std::min(value, std::stoi(wanted));
  };
  milliseconds("NOTALIS_TEST_LOCK_WAIT_MS", s.lock_wait_ms);
  milliseconds("NOTALIS_TEST_LATE_WATCH_MS", s.late_watch_ms);
  return s;
}

}  // namespace notalis
