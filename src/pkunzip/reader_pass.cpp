#include "pkunzip/reader_pass.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "pkunzip/names.h"
#include "pkunzip/placing.h"
#include "platform/signals.h"

namespace pkunzip {

namespace {

// The members of the archive that one reader lists and pkunzip would
// write, chosen by the same rules as through libarchive, but for the names
// already `settled`. Nothing when the reader cannot list the archive.
struct reader_choice {
  explicit reader_choice(const request& req) : chosen(req) {}
  chosen_members chosen;
  std::map<std::string, const listed_member*> listed;
  std::unique_ptr<reader_listing> listing;
  std::vector<std::string> refused;  // what to say of members whose names are not written
  bool bounded = false;
};

// The members of the reader's listing that the run takes, by the rules of
// libarchive's pass; `listing_refused` says why a listing was not taken.
std::optional<reader_choice> choose_from_listing(const request& req, const outside_reader& reader,
                                                 const std::map<std::string, bool>& settled,
                                                 const reader_bounds& bounds, std::string& listing_refused) {
  std::optional<reader_listing> listing = list_members(reader, req.read_from(), bounds, listing_refused);
  if (!listing) return std::nullopt;
  reader_choice rc(req);
  rc.listing = std::make_unique<reader_listing>(std::move(*listing));
  for (std::size_t position = 0; position < rc.listing->members.size(); ++position) {
    const listed_member& m = rc.listing->members[position];
    if (rc.bounded && rc.chosen.awaited.empty()) break;
    if (!matches_a_pattern(req, last_component(m.name)) || !m.plain_file) continue;
    std::string why;
    std::optional<std::string> writable = writable_name(m.name, why);
    if (!writable) {
      rc.refused.push_back(refused_name(m.name, why));
      ++rc.chosen.refused;
      continue;
    }
    const std::string& name = *writable;
    if (settled.contains(fold(name)) || (rc.bounded && !rc.chosen.is_awaited(fold(name)))) continue;
    chosen_as as = choose(rc.chosen, name, m.name, position);
    if (as == chosen_as::over_bound) {
      rc.bounded = true;
      continue;
    }
    if (as == chosen_as::taken) rc.listed[fold(name)] = &m;
  }
  return rc;
}

}  // namespace

report through_readers(const request& req, const std::vector<outside_reader>& readers, const std::string& why,
                       chosen_members& from_libarchive, std::size_t bytes_used, run_messages& messages) {
  report rep;
  // The names libarchive settled; true: written whole.
  std::map<std::string, bool> settled;
  for (const auto& [folded, c] : from_libarchive.by_fold)
    if (!c.not_decoded) settled[folded] = c.ready;
  reader_bounds bounds{member_limit, run_byte_limit - bytes_used, req.deadline};
  std::optional<reader_choice> rc;
  // What the first reader that listed matching members chose (else the
  // first that listed the archive); what no reader could give, by folded
  // name.
  std::optional<reader_choice> listed_only;
  std::map<std::string, std::string> not_given;
  std::string listing_refused;
  bool bounded = false;
  // A reader that lists no matching member, or gives some of them not,
  // makes way for the next, which is asked for what is still missing.
  for (const outside_reader& reader : readers) {
    if (std::chrono::steady_clock::now() >= req.deadline || notalis::pending_stop_signal() != 0) break;
    rc = choose_from_listing(req, reader, settled, bounds, listing_refused);
    if (!rc) continue;
    // In the order of preference, which the reader keeps.
    std::vector<const listed_member*> wanted;
    std::vector<choice*> wanted_choices;
    std::size_t bytes = 0;
    for (choice* c : rc->chosen.in_order()) {
      std::string folded = fold(c->name);
      const listed_member& m = *rc->listed[folded];
      if (larger_than_a_member(m.size)) {
        messages.complain(skipped_as_too_large(c->name));
        settled[folded] = false;
        continue;
      }
      if (bytes + static_cast<std::size_t>(m.size) > bounds.total_bytes) {
        rc->bounded = true;
        break;
      }
      bytes += static_cast<std::size_t>(m.size);
      wanted.push_back(&m);
      wanted_choices.push_back(c);
    }
    bounded = bounded || rc->bounded;
    std::vector<std::optional<std::string>> taken = extract_members(reader, req.read_from(), wanted, bounds);
    bool all_given = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      choice& c = *wanted_choices[i];
      std::string folded = fold(c.name);
      c.ready = taken[i] && c.out.open() && c.out.write(taken[i]->data(), taken[i]->size()) && c.out.close();
      if (!c.ready) c.out.discard();
      if (c.ready) {
        not_given.erase(folded);
        settled[folded] = true;
        bounds.total_bytes -= taken[i]->size();
      } else {
        all_given = false;
        not_given.try_emplace(folded, c.name + ": " + reader.name() + " could not extract it whole");
      }
    }
    if (all_given && !rc->chosen.by_fold.empty()) break;
    // What this reader gave goes out beside what the next gives.
    for (auto& [folded, c] : rc->chosen.by_fold)
      if (c.ready) from_libarchive.by_fold.insert_or_assign(folded, std::move(c));
    if (!listed_only || (listed_only->chosen.by_fold.empty() && !rc->chosen.by_fold.empty()))
      listed_only = std::move(rc);
    rc.reset();
  }
  if (!rc && listed_only) {
    rc = std::move(listed_only);
    std::erase_if(rc->chosen.by_fold, [](const auto& named) { return named.second.ready; });
  }
  if (rc)
    for (const std::string& what : rc->refused) messages.complain(what);
  for (const auto& [folded, what] : not_given) messages.complain(what);
  if (!rc) {
    const std::string& what = listing_refused.empty() ? why : listing_refused;
    if (!what.empty()) messages.complain(what);
    rep.unreadable = true;
    rc.emplace(req);
  }
  if (bounded) {
    messages.complain(bound_reached());
    rep.bounded = true;
  }
  // libarchive's members that arrived whole go out beside the readers'.
  rep.matched = rc->chosen.matched();
  for (auto& [folded, c] : from_libarchive.by_fold) {
    if (rc->chosen.by_fold.contains(folded)) continue;
    ++rep.matched;
    if (c.ready) rc->chosen.by_fold.emplace(folded, std::move(c));
  }
  place_members(rc->chosen, req.overwrite, rep, messages);
  return rep;
}

}  // namespace pkunzip
