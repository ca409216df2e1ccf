#include "update/update.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "format/dos_text.h"
#include "format/layout.h"
#include "format/layout_found.h"
#include "format/paths.h"
#include "format/rewrite.h"
#include "platform/files.h"
#include "platform/folder_index.h"
#include "update/checks.h"
#include "update/console_report.h"
#include "update/distrust.h"
#include "update/dupes.h"
#include "update/entries.h"
#include "update/extraction.h"
#include "update/failure.h"
#include "update/listing_destination.h"
#include "update/new_listing.h"
#include "update/new_uploads.h"
#include "update/quarantine.h"
#include "update/run_scratch.h"

namespace notalis {

namespace {

// How far the update reads ahead of the item it writes, so that the
// archives ahead are extracted meanwhile: memory stays bounded whatever
// the listing's length.
constexpr std::size_t window_items = 4096;
constexpr std::size_t window_bytes = std::size_t(1) << 20;

// An item read ahead, with its archive's extraction under way.
struct pending_item {
  listing_item item;
  std::string archive;  // the present archive's path; empty when there is none
  extractor::ticket ticket = 0;
  bool submitted = false;
  long entry_number = 0;  // an entry's place among the listing's entry lines
  std::size_t bytes = 0;
};

std::size_t bytes_of(const listing_item& item) {
  if (item.kept) return item.kept->bytes().size();
  std::size_t bytes = item.held->line.size();
  for (const std::string& line : item.held->continuation) bytes += line.size();
  return bytes;
}

// Of an item kept as it stands, its entry line as read, into `line`,
// and the style of its first continuation line that shows one (read into
// `text`), both reusing their room.
std::optional<continuation_style> read_kept(const kept_span& kept, std::string& line, std::string& text) {
  auto as_read = [](std::string_view raw, std::string& into) {
    into.assign(listing_line_body(raw));
    if (raw.ends_with('\n')) into.push_back('\n');
  };
  std::optional<continuation_style> style;
  bool first = true;
  for_each_raw_line(kept.bytes(), [&](std::string_view raw) {
    if (first) {
      as_read(raw, line);
      first = false;
    } else if (!style) {
      as_read(raw, text);
      style = continuation_style_of(text);
    }
  });
  return style;
}

// The continuation lines an entry holds at most; an entry of more reads
// the rest from the listing as it is written.
constexpr std::size_t entry_hold_bytes = std::size_t(1) << 20;

// The layout the listing's entries show: the listing's own, learned from
// its first entries (read ahead before any is written), and that of the
// nearest entry above the one written, learned from the entries read
// whole (those whose archives are there, and those read ahead), for a
// listing whose parts were written by different tools.
struct layout_found {
  layout_sample sample;
  listing_layout listing;
  bool known = false;
  std::optional<listing_layout> nearest;
  std::optional<continuation_style> nearest_continuation;
  long last_passed = 0;  // the entry number of the last entry read whole

  // An entry read whole is written: what it shows becomes the nearest.
  // Entries written without being read whole break the chain: the
  // nearest counter is then unknown (a style stays, as a listing's
  // continuation lines mostly share one).
  void passed(const listing_entry& entry, long number) {
    passed(entry.line, continuation_style_of(entry.continuation), number);
  }
  void passed(const kept_span& kept, long number) {
    std::optional<continuation_style> style = read_kept(kept, line_, text_);
    passed(line_, std::move(style), number);
  }
  void passed(std::string_view line, std::optional<continuation_style> style, long number) {
    if (number != last_passed + 1) nearest.reset();
    last_passed = number;
    if (std::optional<entry_shape> shape = shape_of_entry_line(line))
      if (std::optional<listing_layout> shown = layout_of_line(*shape, listing)) nearest = shown;
    if (style) nearest_continuation = std::move(style);
  }
  // The nearest entry's layout above the entry numbered `number`, when
  // every entry between them was read whole.
  const listing_layout* nearest_above(long number) const {
    return nearest && number == last_passed + 1 ? &*nearest : nullptr;
  }

 private:
  std::string line_, text_;  // a kept entry's lines as read
};

// What the steps of one update share: the settings, the reader of the
// listing, the new listing and the words of the run.
struct update_steps {
  const settings& s;
  entry_reader& reader;
  new_listing& out;
  console_report& report;
  run_totals& totals;
  upload_checks* checks;         // --test and --scan; none without either
  const quarantine* held_apart;  // --quarantine; none without it
  const dupe_index* dupes;       // --dupes; none without it
  layout_found& layout;
};

// How an entry is written: in the classic layout under --layout=classic,
// else in its own, with the continuation style of its own lines, else of
// the nearest entry above that has some, else of the nearest below (among
// those read ahead), else the listing's.
entry_context context_of(const update_steps& u, const pending_item& p, const std::deque<pending_item>& ahead,
                         std::optional<listing_layout>& below);

// The rest of an entry as it stands: its continuation lines still in
// the listing.
void write_rest_as_it_stands(update_steps& u, std::string_view lead = {}) {
  u.reader.rest_of_entry_as_it_stands(lead, [&](const block_span& raw) { u.out.write_listing_lines(raw); });
}

// An item as it stands: the lines it keeps or holds, or the line as
// read, then those still in the listing.
void write_as_it_stands(update_steps& u, const listing_item& item) {
  if (item.kept) {
    if (item.kept_ends_cr_lf) {
      u.out.write_listing_lines(item.kept->span());
    } else {
      u.out.write_each_listing_line(item.kept->span());
    }
    return;
  }
  if (!item.held) {
    if (item.continues) {
      write_rest_as_it_stands(u, item.line);
    } else {
      u.out.write_listing_line(u.reader.span_of(item.line));
    }
    return;
  }
  u.out.write_line(item.held->line);
  for (const std::string& line : item.held->continuation) u.out.write_line(line);
  if (item.continues) write_rest_as_it_stands(u);
}

// A rebuilt entry: the lines from its description, then the old lines it
// carries, of those it holds and those still in the listing.
void write_rewritten(update_steps& u, const listing_item& item, const std::vector<std::string>& description,
                     std::string_view size, const entry_context* context) {
  std::vector<std::string> lines = rewrite_entry(*item.held, description, size, context);
  // Lines that hold no text are section lines only at the very end of the
  // entry, which for an entry that goes on in the listing is still to come.
  std::vector<std::string> section;
  if (item.continues) {
    std::size_t held = section_line_count(item.held->continuation);
    section.assign(lines.end() - static_cast<std::ptrdiff_t>(held), lines.end());
    lines.resize(lines.size() - held);
  }
  for (const std::string& line : lines) u.out.write_line(line);
  if (!item.continues) return;
  std::string_view raw;
  while (u.reader.rest_of_entry(raw)) {
    std::string text = listing_line_text(raw);
    if (holds_no_text(text)) {
      section.push_back(std::move(text));
      continue;
    }
    section.clear();
    if (std::optional<std::string> kept = carried_line(text, false)) u.out.write_line(*kept);
  }
  for (const std::string& line : section) u.out.write_line(line);
}

// An entry as it stands but for its entry line, which gets a true SIZE.
void write_resized(update_steps& u, const listing_item& item, std::string_view size, const entry_context* context) {
  u.out.write_line(resized_entry_line(*item.held, size, context));
  for (const std::string& line : item.held->continuation) u.out.write_line(line);
  if (item.continues) write_rest_as_it_stands(u);
}

// The archive's size, when --refresh-sizes asks for it and the entry's
// SIZE is not that; else empty.
std::string true_size(const settings& s, const listing_entry& entry, const std::string& archive) {
  if (!s.request.refresh_sizes) return {};
  std::optional<file_info> info = stat_path(archive);
  if (!info) return {};
  std::string size = std::to_string(info->identity.size);
  return size == entry.fields().size ? std::string() : size;
}

// An entry whose archive is present: its description decides what the
// new listing gets (and the archive's size, with --refresh-sizes).
void write_present_entry(update_steps& u, extractor& x, const pending_item& p, const std::deque<pending_item>& ahead) {
  const listing_entry& entry = *p.item.held;
  std::optional<listing_layout> below;
  const entry_context own = context_of(u, p, ahead, below);
  const entry_context* context = u.s.request.classic_layout ? nullptr : &own;
  const std::string& name = p.item.file_name;
  ++u.totals.present;
  u.report.archive_found(name);
  extraction found = x.take(p.ticket);
  u.report.archive_done();
  u.report.extractor_said(found, p.archive);
  const std::string size = true_size(u.s, entry, p.archive);
  entry_outcome outcome;
  std::string old_first, new_first;
  // A damaged archive whose description came out whole still has it
  // used; one that fails a test or the scanner keeps its entry as it is.
  std::optional<distrusted> failed = distrust(u.checks, found, p.archive, true);
  // pkunzip names an archive it cannot read; one it could read a
  // description from, or that a check found wanting, is named here.
  if (failed && !found.extractor_failed()) u.report.warn(name + ": " + failed->why + "\n");
  const bool kept = failed && !(found.damaged() && found.extracted());
  if (kept) {
    outcome = entry_outcome::extractor_failed;
  } else if (found.description.empty()) {
    outcome = found.not_an_archive()     ? entry_outcome::not_an_archive
              : found.extractor_failed() ? entry_outcome::extractor_failed
                                         : entry_outcome::no_description;
  } else {
    u.report.status("Found Description File\n");
    old_first = entry.old_first_part(context);
    new_first = found.description.front();
    outcome =
        first_lines_differ(entry, found.description, context) ? entry_outcome::rewritten : entry_outcome::unchanged;
  }
  if (outcome == entry_outcome::rewritten) {
    write_rewritten(u, p.item, found.description, size, context);
  } else if (!size.empty() && !kept) {
    write_resized(u, p.item, size, context);
  } else {
    write_as_it_stands(u, p.item);
  }
  u.totals.count(outcome);
  u.report.preview(preview_line(name, outcome, old_first, new_first));
  if (outcome == entry_outcome::rewritten) u.report.changed(name, "rewritten: " + quoted_first_line(new_first));
  if (!size.empty() && !kept) {
    u.report.preview(name + ": size would become " + size + "\n");
    u.report.changed(name, "size " + std::string(entry.fields().size) + " -> " + size);
  }
}

entry_context context_of(const update_steps& u, const pending_item& entry, const std::deque<pending_item>& ahead,
                         std::optional<listing_layout>& below) {
  const layout_found& found = u.layout;
  entry_context context{&found.listing, found.nearest_above(entry.entry_number), nullptr,
                        found.nearest_continuation.value_or(found.listing.continuation)};
  bool style_known = found.nearest_continuation.has_value();
  // The look below goes as far as the listing's first entries show it.
  std::size_t looked = 0;
  std::string kept_line, kept_text;
  for (const pending_item& p : ahead) {
    if ((below && style_known) || looked++ == layout_sample::wanted) break;
    if (!p.item.is_entry || (!p.item.held && !p.item.kept)) continue;
    std::optional<continuation_style> style;
    std::string_view line;
    if (p.item.kept) {
      style = read_kept(*p.item.kept, kept_line, kept_text);
      line = kept_line;
    } else {
      style = continuation_style_of(p.item.held->continuation);
      line = p.item.held->line;
    }
    if (!below)
      if (std::optional<entry_shape> shape = shape_of_entry_line(line)) below = layout_of_line(*shape, found.listing);
    if (!style_known && style) {
      context.continuation = *style;
      style_known = true;
    }
  }
  if (below) context.below = &*below;
  return context;
}

}  // namespace

run_totals update_listing(const settings& s, listing_files& files, extractor& x, upload_checks* checks,
                          const quarantine* held_apart, const dupe_index* dupes) {
  console_report report(s);
  entry_reader reader(files.source());
  new_listing out(files.destination().writer(), s.request.add_new);
  folder_index uploads = folder_index::read(s.upload_folder);
  run_totals totals;
  layout_found layout;
  update_steps u{s, reader, out, report, totals, checks, held_apart, dupes, layout};
  // Once the listing's first entries are read (or all it has), the
  // layout they show is known, and said by a dry run.
  auto learn_layout = [&] {
    if (layout.known) return;
    layout.listing = layout.sample.layout();
    layout.known = true;
    // A listing in the classic layout is written as it always was, and
    // its dry run says what it always said.
    if (!is_classic(layout.listing))
      report.preview("layout: " + layout_summary(layout.listing) +
                     (s.request.classic_layout ? " (written in the classic layout: --layout=classic)" : "") + "\n");
  };
  const std::size_t jobs = static_cast<std::size_t>(std::max(s.request.jobs, 1));
  const bool marks = s.request.add_new || report.wants_missing();
  std::deque<pending_item> window;
  std::size_t window_size = 0;
  // The items of the window whose archives are present: the window is
  // read on only while one of them waits (or while the listing's first
  // entries are read), and drains once none does, so that the items
  // behind the last go out as they stand, never copied.
  std::size_t archives_ahead = 0;
  // The listing's first entries are read ahead further than the
  // extractions go: their archives are handed to the extractor in
  // listing order as it takes them, from the first not handed yet.
  std::size_t first_unsubmitted = 0;
  auto submit_ahead = [&] {
    for (; first_unsubmitted < window.size() && x.pending() < 2 * jobs; ++first_unsubmitted) {
      pending_item& ahead = window[first_unsubmitted];
      if (ahead.archive.empty() || ahead.submitted) continue;
      ahead.ticket = x.submit(ahead.archive);
      ahead.submitted = true;
    }
  };
  // While the listing's first entries are read, each is added to the
  // sample; the test on every item is one flag.
  bool sampling = true;
  auto sample = [&](const listing_entry& entry) {
    layout.sample.add_entry(entry.line, entry.continuation);
    sampling = !layout.sample.full();
  };
  listing_item item;
  // Out of the loop's way: most items go out at once.
  auto queue = [&](std::optional<std::string> & archive) __attribute__((noinline)) {
    // Queued behind others or waiting for its extraction: the entry's
    // lines come along, held as its own where its archive is there or
    // its lines are sampled, else kept as they stand in the listing.
    pending_item p;
    p.entry_number = reader.entries();
    if (archive || sampling) {
      reader.hold(item, entry_hold_bytes);
    } else {
      reader.keep(item, entry_hold_bytes);
    }
    if (sampling && item.is_entry) sample(*item.held);
    p.item = std::move(item);
    if (archive) {
      p.archive = *archive;
      report.archive_found_ahead();
      ++archives_ahead;
    }
    p.bytes = bytes_of(p.item);
    window_size += p.bytes;
    window.push_back(std::move(p));
  };
  bool more = true;
  for (;;) {
    // Behind an entry that continues in the listing nothing can be read
    // ahead until it is written.
    // With nothing ahead, nothing is being extracted either.
    while (more && (window.empty() ||
                    ((archives_ahead > 0 || sampling) && window.size() < window_items && window_size < window_bytes &&
                     (x.pending() < 2 * jobs || sampling) && !window.back().item.continues))) {
      if (!reader.next(item)) {
        more = false;
        break;
      }
      std::optional<std::string> archive;
      if (item.is_entry) {
        // Most listed names are not there: looked up, not yet looked at.
        // There but not read: a link of another owner's (in a run as
        // root), said; or no regular file (a folder, or on Windows a name
        // the system keeps for a device, such as CON.ZIP), which --missing
        // names for what it is.
        bool refused = false, no_file = false;
        if (const std::string* spelled = uploads.spelling_of(item.name)) {
          std::string path = join_path(s.upload_folder, *spelled);
          std::optional<file_info> info = stat_path(path);
          if (info && info->regular) archive = std::move(path);
          no_file = info && !info->regular;
          refused = archive && !link_of_another_owner(*archive).empty();
        }
        if (marks) uploads.mark(item.name);
        if (refused) {
          report.note(std::string(item.name) + ": a link to a file of another owner, not read\n");
          archive.reset();
        } else if (no_file) {
          report.missing(item.name, "not a regular file, not read");
        } else if (!archive) {
          ++totals.missing;
          if (report.wants_missing()) report.missing(item.name, "missing from the upload folder");
        }
      }
      // Nothing ahead to wait for: the item goes out at once; the
      // listing's first entries are read whole on the way, as they show
      // its layout.
      if (!archive && window.empty()) {
        if (sampling && item.is_entry) [[unlikely]] {
          reader.hold(item, entry_hold_bytes);
          sample(*item.held);
          layout.passed(*item.held, reader.entries());
        }
        // Most lines of a listing go out here: an entry's lines as views
        // into the block they were read in.
        if (!item.held && item.continues) {
          write_rest_as_it_stands(u, item.line);
        } else {
          write_as_it_stands(u, item);
        }
        continue;
      }
      queue(archive);
      submit_ahead();
    }
    learn_layout();
    if (window.empty()) break;
    submit_ahead();
    pending_item p = std::move(window.front());
    window.pop_front();
    if (first_unsubmitted > 0) --first_unsubmitted;
    window_size -= p.bytes;
    if (p.archive.empty()) {
      write_as_it_stands(u, p.item);
    } else {
      --archives_ahead;
      write_present_entry(u, x, p, window);
    }
    if (p.item.is_entry && p.item.held) layout.passed(*p.item.held, p.entry_number);
    if (p.item.is_entry && p.item.kept) layout.passed(*p.item.kept, p.entry_number);
  }
  learn_layout();
  if (marks) {
    std::vector<new_upload> found = new_uploads(s, report, files, uploads);
    for (const new_upload& upload : found) report.missing(upload.name, "not in the listing");
    if (s.request.add_new)
      add_new_entries({s, x, report, out, totals, checks, held_apart, dupes, layout.listing,
                       layout.nearest_continuation.value_or(layout.listing.continuation)},
                      found);
  }
  report.progress_done();
  out.finish();
  files.destination().finish();
  report.tell_collected();
  totals.lines = reader.lines();
  totals.entries = reader.entries();
  return totals;
}

run_totals run_update(const settings& s, const dupe_index* dupes) {
  // Made with the first thing that needs it (most often the first
  // present archive): an empty listing, or one with none, makes none.
  run_scratch scratch;
  listing_files files(s, scratch);
  std::unique_ptr<extractor> x = make_extractor(s, scratch, std::max(s.request.jobs, 1));
  upload_checks checks(s, scratch);
  std::optional<quarantine> held_apart;
  if (!s.quarantine_folder.empty()) held_apart.emplace(s.quarantine_folder);
  return update_listing(s, files, *x, &checks, held_apart ? &*held_apart : nullptr, dupes);
}

}  // namespace notalis
