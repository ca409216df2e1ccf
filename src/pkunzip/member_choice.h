// Which members of an archive a run takes, and the bounds it keeps: a
// member per folded name (the one nearest the top level, among equals the
// first in the archive), at most run_member_limit of them and
// run_byte_limit bytes together, each at most member_limit; the
// description names FILE_ID.DIZ and DESC.SDI taken and written first, a
// place and a member's room in the bounds kept for each until it comes,
// then the rest in archive order. The same rules hold for members from
// libarchive and from an outside reader's listing.
#ifndef PKUNZIP_MEMBER_CHOICE_H
#define PKUNZIP_MEMBER_CHOICE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkunzip/extract.h"
#include "pkunzip/output.h"

namespace pkunzip {

// The bytes all members of one run may write together, and how many
// members it writes: every real description fits many times over.
constexpr std::size_t run_byte_limit = std::size_t(8) << 20;
constexpr int run_member_limit = 64;

// What the members taken so far have used of the run's bytes, and
// whether a bound of the run was reached.
struct run_budget {
  std::size_t bytes = 0;
  bool exceeded = false;
};

// The bytes a member may bring, whoever reads it: the member bound, or
// what the run has left when that is less.
std::size_t member_room(std::size_t run_room);

// A member whose bytes pass the member bound is skipped, and said so; one
// that only the run's room leaves out reaches a bound of the run.
bool larger_than_a_member(std::int64_t size);
std::string skipped_as_too_large(const std::string& name);

// What to say when a bound of the run is reached.
std::string bound_reached();

// What to say of a member that matched but whose name is not written.
std::string refused_name(const std::string& stored, const std::string& why);

// True when `name` (a member's last component) matches one of the
// request's patterns.
bool matches_a_pattern(const request& req, std::string_view name);

// A member the run takes, and the temporary file its bytes go to.
struct choice {
  std::string name;    // the name it is written under
  std::string stored;  // its whole stored name
  int depth = 0;
  std::size_t position = 0;  // where it comes in the archive
  temp_output out;
  bool ready = false;        // all of its bytes arrived
  bool not_decoded = false;  // its bytes could not be decoded: a reader may
};

// The members of one run over one archive, by folded name, and the
// description names it asks for that no member has had yet: room in the
// run's bounds is kept for each of those.
struct chosen_members {
  std::map<std::string, choice> by_fold;
  std::vector<std::string> awaited;
  int refused = 0;  // members that matched under a name that is not written

  // The description names the request's patterns match are awaited.
  explicit chosen_members(const request& req);
  // Names that matched, whether written or not.
  int matched() const { return static_cast<int>(by_fold.size()) + refused; }
  bool is_awaited(const std::string& folded) const;
  // The description names other than `folded` still awaited: the members
  // and bytes the run keeps for them.
  std::size_t kept_for_others(const std::string& folded) const { return awaited.size() - is_awaited(folded); }
  // In the order they are tried and written: the description names, then
  // every other member in archive order.
  std::vector<choice*> in_order();
};

enum class chosen_as { taken, passed_over, over_bound };

// Chooses the member `stored`, written as `name`, at `position` by folded
// name: the member nearest the top level, among equals the first in the
// archive, at most run_member_limit names, of which one is kept for each
// description name still awaited. `taken`: `chosen.by_fold[fold(name)]`
// is now it.
chosen_as choose(chosen_members& chosen, const std::string& name, const std::string& stored, std::size_t position);

}  // namespace pkunzip

#endif
