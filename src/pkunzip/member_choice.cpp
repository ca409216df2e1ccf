#include "pkunzip/member_choice.h"

#include <algorithm>

#include "pkunzip/names.h"

namespace pkunzip {

namespace {

// The description names, in the order they are preferred: taken first
// and written first, and never crowded out of a run's bounds by other
// members that match.
const std::string_view description_names[] = {"FILE_ID.DIZ", "DESC.SDI"};

// Where a folded name comes among the members a run takes: a description
// name by its preference, every other name after them.
std::size_t preference(std::string_view folded) {
  std::size_t rank = 0;
  while (rank < std::size(description_names) && folded != fold(description_names[rank])) ++rank;
  return rank;
}

}  // namespace

std::size_t member_room(std::size_t run_room) { return std::min(member_limit, run_room); }

bool larger_than_a_member(std::int64_t size) { return size > static_cast<std::int64_t>(member_limit); }
std::string skipped_as_too_large(const std::string& name) { return name + ": larger than 1 MiB, skipped"; }

std::string bound_reached() {
  return "more than " + std::to_string(run_member_limit) + " matching members or " +
         std::to_string(run_byte_limit >> 20) + " MiB: the rest skipped";
}

std::string refused_name(const std::string& stored, const std::string& why) { return stored + ": not written: " + why; }

bool matches_a_pattern(const request& req, std::string_view name) {
  for (const std::string& pattern : req.patterns)
    if (dos_match(pattern, name)) return true;
  return false;
}

chosen_members::chosen_members(const request& req) {
  for (std::string_view name : description_names)
    if (matches_a_pattern(req, name)) awaited.push_back(fold(name));
}

bool chosen_members::is_awaited(const std::string& folded) const {
  return std::find(awaited.begin(), awaited.end(), folded) != awaited.end();
}

std::vector<choice*> chosen_members::in_order() {
  std::vector<choice*> order;
  for (auto& [folded, c] : by_fold) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const choice* a, const choice* b) {
    std::size_t pa = preference(fold(a->name)), pb = preference(fold(b->name));
    return pa != pb ? pa < pb : a->position < b->position;
  });
  return order;
}

chosen_as choose(chosen_members& chosen, const std::string& name, const std::string& stored, std::size_t position) {
  int depth = depth_of(stored);
  std::string folded = fold(name);
  std::size_t kept = chosen.kept_for_others(folded);
  auto [it, fresh] = chosen.by_fold.try_emplace(folded);
  if (!fresh && it->second.depth <= depth) return chosen_as::passed_over;
  if (fresh && chosen.by_fold.size() + kept > static_cast<std::size_t>(run_member_limit)) {
    chosen.by_fold.erase(it);
    return chosen_as::over_bound;
  }
  it->second.name = name;
  it->second.stored = stored;
  it->second.depth = depth;
  it->second.position = position;
  std::erase(chosen.awaited, folded);
  return chosen_as::taken;
}

}  // namespace pkunzip
