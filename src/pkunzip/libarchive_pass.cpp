#include "pkunzip/libarchive_pass.h"

#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "pkunzip/damage.h"
#include "pkunzip/member_data.h"
#include "pkunzip/names.h"
#include "pkunzip/unzip_fallback.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace pkunzip {

namespace {

// One pass: what it asks for, the file libarchive reads, and where it
// says what it has to say.
struct pass_run {
  const request& req;
  const archive_file& reading;
  run_messages& messages;

  // What libarchive says of a failure, but for the run's deadline, which
  // the read that ran out of time gives as a failure of its own.
  std::string failure_of(struct archive* a) const { return reading.timed_out ? not_read_in_time() : error_of(a); }
  void take_member(struct archive* a, struct archive_entry* entry, choice& c, run_budget& budget,
                   std::size_t kept_bytes, std::optional<std::uint32_t> declared_crc);
};

// Reads one chosen member into its temporary file.
// `kept_bytes` of the run's room are kept for description names still
// awaited.
void pass_run::take_member(struct archive* a, struct archive_entry* entry, choice& c, run_budget& budget,
                           std::size_t kept_bytes, std::optional<std::uint32_t> declared_crc) {
  c.ready = false;
  if (!c.out.open()) {
    messages.complain(c.name + ": cannot create a file here: " + std::strerror(errno));
    return;
  }
  std::string problem;
  std::size_t used = budget.bytes + kept_bytes;
  std::size_t room = used < run_byte_limit ? run_byte_limit - used : 0;
  std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  std::size_t delivered = 0;
  data_outcome outcome = read_data(a, entry, c.out, problem, room, delivered, declared_crc);
  if (outcome != data_outcome::ready && reading.timed_out) problem = not_read_in_time();
  switch (outcome) {
    case data_outcome::ready:
      c.ready = true;
      budget.bytes += delivered;
      return;
    case data_outcome::too_large:
      if (member_room(room) < member_limit) {
        budget.exceeded = true;
      } else {
        messages.complain(skipped_as_too_large(c.name));
      }
      break;
    case data_outcome::damaged:
    case data_outcome::short_data:
      c.not_decoded = true;
      if (std::optional<std::string> damage = damage_in(problem, reading);
          damage || outcome == data_outcome::short_data)
        messages.note_damage(c.name + ": " + (damage ? *damage : problem));
      else
        messages.complain(c.name + ": " + problem);
      break;
    case data_outcome::write_failed:
      messages.complain(c.name + ": cannot write: " + notalis::error_text(errno));
      break;
    case data_outcome::old_method:
      c.out.discard();
      c.ready = unzip_member(req.read_from(), c.stored, declared, member_room(room), req.deadline, c.out, delivered);
      if (c.ready) budget.bytes += delivered;
      if (!c.ready) {
        c.not_decoded = true;
        messages.complain(c.name + ": " + problem + " (and no unzip could decode it)");
      }
      return;
  }
  c.out.discard();
}

}  // namespace

libarchive_pass read_with_libarchive(struct archive* a, const archive_file& file, const request& req,
                                     run_messages& messages) {
  pass_run run{req, file, messages};
  libarchive_pass pass(req);
  std::string last_failure;
  int failures = 0;
  for (std::size_t position = 0;; ++position) {
    if (notalis::pending_stop_signal() != 0) break;
    // Past a bound, only a description name still awaited is read for.
    if (pass.budget.exceeded && pass.chosen.awaited.empty()) break;
    if (std::chrono::steady_clock::now() >= req.deadline) {
      messages.complain(not_read_in_time());
      pass.unreadable = true;
      break;
    }
    struct archive_entry* entry;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      std::string failure = run.failure_of(a);
      pass.unreadable = true;
      std::optional<std::string> damage = damage_in(failure, file);
      if (!damage && r == ARCHIVE_FATAL && archive_error_string(a) == nullptr && !file.timed_out)
        damage = points_past_its_end;
      if (damage) messages.note_damage(*damage);
      // A reader that keeps failing on one header would go on forever.
      bool again = failure == last_failure;
      if (r == ARCHIVE_FATAL || again || ++failures > 4) {
        if (!damage) messages.complain(failure + (r == ARCHIVE_FATAL ? "" : "; the rest not read"));
        break;
      }
      if (!damage) messages.complain(failure);
      last_failure = failure;
      continue;
    }
    last_failure.clear();
    std::optional<std::string> path = member_path(entry);
    if (!path) {
      pass.unnamed = true;
      continue;
    }
    std::string stored = *path;
    if (!matches_a_pattern(req, last_component(stored))) continue;
    // Regular files with data of their own only: a hard link names
    // another member's bytes.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    if (archive_entry_is_encrypted(entry)) continue;
    std::string why;
    std::optional<std::string> writable = writable_name(stored, why);
    if (!writable) {
      messages.complain(refused_name(stored, why));
      ++pass.chosen.refused;
      continue;
    }
    const std::string& name = *writable;
    std::string folded = fold(name);
    if (pass.budget.exceeded && !pass.chosen.is_awaited(folded)) continue;
    std::size_t kept_bytes = pass.chosen.kept_for_others(folded) * member_limit;
    // By folded name: the member nearest the top level, among equals the
    // first in the archive; it is the only one tried for that name.
    chosen_as as = choose(pass.chosen, name, stored, position);
    if (as == chosen_as::over_bound) {
      pass.budget.exceeded = true;
      continue;
    }
    if (as == chosen_as::passed_over) continue;
    run.take_member(a, entry, pass.chosen.by_fold[folded], pass.budget, kept_bytes,
                    rar_crc(a, req.read_from(), stored));
  }
  return pass;
}

}  // namespace pkunzip
