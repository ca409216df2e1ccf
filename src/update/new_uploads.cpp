/*
 * Finds the files of the upload folder that no entry names and writes an entry for each that
 * passes. new_uploads() narrows the unmarked names to settled, listable files in name order;
 * add_new_entries() lets the extractor read ahead but judges and writes them in that same order.
 * The file_info taken in the search goes along with each upload: it later gives the entry's size
 * and date, and tells the quarantine which file was seen.
 */
#include "update/new_uploads.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>

#include "format/entry.h"
#include "format/layout.h"
#include "format/paths.h"
#include "platform/system.h"
#include "text/ascii.h"
#include "update/distrust.h"

namespace notalis {

namespace {

// Why no entry can hold the file name `name`, which cannot stand as an
// entry's.
std::string unlistable_because(std::string_view name) {
  // The first reason that fits is given: "a b" has a blank, and its lack of an extension goes
  // unsaid. The name must not be empty, since its first character is read below.
  if (name.find(' ') != std::string_view::npos) return "a blank in the name";
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "a control character in the name";
  }
  // A line that starts so is a header line.
  if (static_cast<unsigned char>(name.front()) >= 0x80) return "a first character beyond ASCII";
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "no extension";
  // In "notes." the dot is at 5 and the size is 6, so nothing follows it.
  if (dot + 1 == name.size()) return "an empty extension";
  return "a name no entry can hold";
}

// A file dated further ahead than this was not written a moment ago but
// by a wrong clock: it counts as settled.
constexpr long long future_slack_seconds = 5 * 60;

}  // namespace

std::vector<new_upload> new_uploads(const settings& s, const console_report& report, const listing_files& files,
                                    const folder_index& uploads) {
  std::vector<std::string> names = uploads.unmarked();
  // Names that differ only in case compare equal and keep the order the index gave them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return compare_ignoring_case(a, b) < 0; });
  // Matched by file identity, not by path, so another spelling of the same path still counts. A
  // path that cannot be looked up is left out.
  std::vector<file_identity> not_uploads;
  for (const std::string& path : s.request.not_uploads)
    if (std::optional<file_info> info = stat_path(path)) not_uploads.push_back(info->identity);
  // Looked at once for all the uploads.
  const run_files own = files.own_files();
  const std::optional<file_info> folder = stat_path(s.upload_folder);
  // One reading of the clock, so that every file's age is measured from the same moment.
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<new_upload> found;
  for (const std::string& name : names) {
    const bool listable = can_stand_as_entry_name(name);
    std::string path = join_path(s.upload_folder, name);
    std::optional<file_info> info = stat_path(path);
    if (!info || !info->regular || own.holds(*info) || (folder && own.names_one(folder->identity, name))) continue;
    // Run as root, an uploader's link would read any file of root's.
    if (!link_of_another_owner(path).empty()) {
      report.note(name + ": a link to a file of another owner, not read\n");
      continue;
    }
    if (std::any_of(not_uploads.begin(), not_uploads.end(),
                    [&](const file_identity& other) { return other.same_file(info->identity); }))
      continue;
    // Asked only after the run's own files and those of --add-new's exceptions are passed over, so
    // that none of them is warned about for its name.
    if (!listable) {
      // A hidden file (an FTP server's upload under way among them) is
      // no upload of anybody's.
      if (!name.starts_with(".")) report.warn(name + ": not listable: " + unlistable_because(name) + "\n");
      continue;
    }
    long long age = (now_ns - info->identity.mtime_ns) / 1000000000;
    // With a settle time of 120, ages from -300 to 119 seconds are left for the next run; 120 and
    // more are taken, and so are -301 and less.
    if (age < -future_slack_seconds) {
      if (s.request.add_new) report.warn(name + ": dated in the future\n");
    } else if (age < s.request.settle_seconds) {
      // A file dated slightly ahead has a negative age, shown as 0 seconds.
      if (s.request.add_new)
        report.note(name + ": left for the next run: modified " + counted(std::max(age, 0LL), "second", "seconds") +
                    " ago\n");
      continue;
    }
    found.push_back({name, path, *info});
  }
  return found;
}

void add_new_entries(const new_entries& job, const std::vector<new_upload>& found) {
  std::deque<extractor::ticket> tickets;
  // Uploads handed to the extractor so far; the tickets still held are always the latest of these.
  std::size_t submitted = 0;
  // With 4 jobs up to 8 tickets are held. The floor of 1 job keeps this above zero, without which
  // no ticket would be there to take.
  const std::size_t ahead = 2 * static_cast<std::size_t>(std::max(job.s.request.jobs, 1));
  for (std::size_t i = 0; i < found.size(); ++i) job.report.archive_found_ahead();
  for (const new_upload& upload : found) {
    while (submitted < found.size() && tickets.size() < ahead) tickets.push_back(job.x.submit(found[submitted++].path));
    job.report.archive_found(upload.name);
    // Tickets go in and come out in the order of `found`, so the front one is this upload's. It
    // must be taken before any `continue` below, or later uploads would get the wrong results.
    extraction got = job.x.take(tickets.front());
    tickets.pop_front();
    job.report.archive_done();
    job.report.extractor_said(got, upload.path);
    // Comes before the checks, so a duplicate is neither checked nor quarantined.
    if (job.dupes != nullptr)
      if (std::optional<std::string> listed = job.dupes->listed_with_same_bytes(job.s.upload_folder, upload.name)) {
        job.report.warn(upload.name + ": not added: same bytes as " + *listed + "\n");
        continue;
      }
    std::optional<distrusted> failed = distrust(job.checks, got, upload.path, false);
    // An upload the extractor could not read this time is tried again.
    if (!failed && got.extractor_failed())
      failed =
          distrusted{"extractor failed (" + outcome_words(got.outcome, job.s.request.extractor_timeout) + ")", false};
    if (failed) {
      job.report.warn(upload.name + ": not added: " + failed->why + "\n");
      // An extractor failure set above has `wanting` false, so that upload stays in its folder.
      if (job.held_apart != nullptr && failed->wanting) {
        if (job.s.preview()) {
          job.report.preview(upload.name + ": would be quarantined\n");
        } else {
          job.report.warn(job.held_apart->hold(job.s.upload_folder, upload.name, upload.info, failed->why));
        }
      }
      continue;
    }
    std::string size = std::to_string(upload.info.identity.size);
    calendar_date day = local_date_of(upload.info.identity.mtime_ns);
    // Without a description the entry is still written, with an empty first line, and the loops
    // from 1 add nothing.
    std::string first = got.description.empty() ? std::string() : got.description.front();
    if (job.s.request.classic_layout) {
      job.out.write_added_line(entry_line(upload.name, size, listing_date(day.year, day.month, day.day), first));
      for (std::size_t i = 1; i < got.description.size(); ++i)
        job.out.write_added_line(continuation_line(got.description[i]));
    } else {
      const listing_layout& layout = job.layout;
      std::string date = date_in(layout.dates, layout.short_months, day.year, day.month, day.day);
      job.out.write_added_line(added_entry_line(layout, upload.name, size, date, first));
      for (std::size_t i = 1; i < got.description.size(); ++i)
        job.out.write_added_line(continuation_line(got.description[i], job.continuation));
    }
    // In a dry run the writer behind job.out is null and the lines above go nowhere, but the entry
    // is counted and reported all the same.
    job.totals.count(entry_outcome::added);
    job.report.preview(preview_line(upload.name, entry_outcome::added, {}, first));
    job.report.changed(upload.name, "added: " + quoted_first_line(first));
  }
}

}  // namespace notalis
