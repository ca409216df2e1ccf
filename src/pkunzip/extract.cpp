#include "pkunzip/extract.h"

#include <archive.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "pkunzip/archive_formats.h"
#include "pkunzip/archive_input.h"
#include "pkunzip/compression_layers.h"
#include "pkunzip/damage.h"
#include "pkunzip/external.h"
#include "pkunzip/libarchive_pass.h"
#include "pkunzip/member_choice.h"
#include "pkunzip/names.h"
#include "pkunzip/placing.h"
#include "pkunzip/reader_pass.h"
#include "pkunzip/run_messages.h"
#include "pkunzip/signatures.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace pkunzip {

namespace {

// True when the file begins as an archive of a format known to come
// (readable here or not), or cannot be looked at.
bool begins_as_an_archive(const std::string& path) {
  std::string head;
  return !notalis::read_file(path, head, signature_bytes) || has_archive_signature(head);
}

// What to say of an archive libarchive cannot read when no outside reader
// is there to try.
std::string unreadable_without_reader(const std::string& why) {
#ifdef _WIN32
  return why +
         " (lsar.exe and unar.exe, The Unarchiver's command-line tools, would read ARJ, ARC and old RAR, and"
         " 7-Zip's 7z.exe ARJ and RAR; none is on PATH)";
#else
  return why +
         " (lsar and unar, Debian package unar, would read ARJ, ARC and old RAR, and 7-Zip ARJ and RAR;"
         " none is on PATH)";
#endif
}

// One run over one archive: what it asks for, and what it has said. The
// readers are looked up on PATH at the first complaint held for them:
// most archives give none and need no reader, and a lookup costs a look
// into every PATH folder for each of its names.
class extraction_run {
 public:
  explicit extraction_run(const request& r) : req(r), messages_(r.archive, [this] { return !readers().empty(); }) {}
  report extract();

 private:
  const std::vector<outside_reader>& readers();
  report not_opened(struct archive* a, archive_file& file);

  const request& req;
  run_messages messages_;
  std::optional<std::vector<outside_reader>> readers_;
  const compression_filter* outer_ = nullptr;  // the compression the archive comes under
};

const std::vector<outside_reader>& extraction_run::readers() {
  if (!readers_) {
    char head[signature_bytes];
    long long n = -1;
    if (notalis::file_handle file = notalis::open_regular_file(req.archive, false))
      n = notalis::read_at(file, 0, head, sizeof head);
    readers_ = find_outside_readers(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  return *readers_;
}

// A file libarchive could not open: an outside reader may read it, or it
// is damaged, or no archive at all (a text file listed beside the
// archives, which is no damage) unless a reader finds a format in it.
report extraction_run::not_opened(struct archive* a, archive_file& file) {
  report rep;
  std::string why = error_of(a);
  bool signature = begins_as_an_archive(req.read_from());
  bool unrecognised = archive_errno(a) == unknown_format_errno && !signature;
  // libarchive gives up without a word on an archive that sends it past
  // the end of the file (a 7z whose end header was cut off).
  bool no_reason = archive_error_string(a) == nullptr;
  archive_read_free(a);
  bool opened = static_cast<bool>(file.handle);
  if (opened && no_reason && signature) messages_.note_damage(points_past_its_end);
  if (opened)
    if (std::optional<std::string> damage = damage_in(why, file)) messages_.note_damage(*damage);
  if (opened && outer_ != nullptr)
    if (std::optional<std::string> damage = damage_of_compression(req.read_from(), *outer_, req.deadline))
      messages_.note_damage(*damage);
  file.handle = notalis::file_handle();
  chosen_members none(req);
  if (opened && !readers().empty()) {
    rep = through_readers(req, readers(), !messages_.damage_seen() ? why : "", none, 0, messages_);
  } else {
    if (!messages_.damage_seen()) messages_.complain(opened ? unreadable_without_reader(why) : why);
    rep.unreadable = true;
  }
  rep.not_an_archive = opened && unrecognised && rep.unreadable && rep.matched == 0 && rep.written == 0;
  return messages_.with_damage(rep);
}

report extraction_run::extract() {
  report rep;
  // A compression inside a compression is how a few hundred bytes become
  // gigabytes; no upload comes so. At most one layer is decoded before
  // the archive, and only when it holds no other compression.
  const compression_filter* outer = nullptr;
  {
    notalis::file_handle probe = notalis::open_regular_file(req.read_from(), false);
    char start[signature_bytes] = {};
    long long n = probe ? notalis::read_at(probe, 0, start, sizeof start) : 0;
    if (n > 0) outer = compression_in_process(std::string_view(start, static_cast<std::size_t>(n)));
  }
  outer_ = outer;
  if (outer != nullptr && compressed_again(req.read_from(), *outer)) {
    messages_.complain("compressed more than once: not read");
    rep.unreadable = true;
    return rep;
  }
  struct archive* a = archive_read_new();
  archive_file file;
  file.deadline = req.deadline;
  auto may_match = [this](std::string_view stored) { return matches_a_pattern(req, last_component(stored)); };
  if (!open_archive(a, file, req.read_from(), outer, may_match)) return not_opened(a, file);
  if (archive_filter_count(a) > 2) {
    messages_.complain("compressed more than once: not read");
    archive_read_free(a);
    rep.unreadable = true;
    return rep;
  }
  messages_.hold(true);
  libarchive_pass pass = read_with_libarchive(a, file, req, messages_);
  if (!pass.unreadable)
    if (std::optional<std::string> cut = cut_at_its_end(a, file)) messages_.note_damage(*cut);
  archive_read_free(a);
  file.handle = notalis::file_handle();
  if (pass.budget.exceeded) {
    messages_.complain(bound_reached());
    rep.bounded = true;
  }
  messages_.hold(false);
  rep.unreadable = pass.unreadable;
  if (notalis::pending_stop_signal() != 0) return rep;
  // What libarchive could not read (a solid RAR 2.x, a method it lacks, a
  // damaged member) an outside reader may; what pkunzip itself skipped by
  // a bound it may not. The members libarchive gave whole stay its own.
  bool needs_reader = pass.unreadable || pass.unnamed;
  for (const auto& [folded, c] : pass.chosen.by_fold) needs_reader = needs_reader || c.not_decoded;
  if (needs_reader && !pass.budget.exceeded && !readers().empty()) {
    const std::vector<std::string>& held = messages_.held();
    std::string why = messages_.damage_seen() ? "" : held.empty() ? "unreadable" : held.front();
    return messages_.with_damage(through_readers(req, readers(), why, pass.chosen, pass.budget.bytes, messages_));
  }
  for (const std::string& what : messages_.held()) messages_.complain(what);
  rep.matched = pass.chosen.matched();
  place_members(pass.chosen, req.overwrite, rep, messages_);
  return messages_.with_damage(rep);
}

}  // namespace

report extract(const request& req) { return extraction_run(req).extract(); }

}  // namespace pkunzip
