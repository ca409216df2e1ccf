/*
 * Tries the choosing rules without any archive: stored names are offered one by one to choose(),
 * and what in_order() then gives is compared with the names expected. The patterns matter twice,
 * since they pick the names offered and also decide which description names a place is kept for. A
 * name's index in the list serves as its position in the archive. No member data is read, so the
 * bounds on bytes are checked by calling their functions directly.
 */
#include "pkunzip/member_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkunzip/names.h"

namespace pkunzip {
namespace {

request asking_for(std::vector<std::string> patterns) {
  request req;
  req.archive = "UPLOAD.ZIP";
  req.patterns = std::move(patterns);
  return req;
}

// Every member of `stored` offered in turn, as the passes offer them: the
// names written, in the order they are written, and the stored name each
// came from.
struct outcome {
  std::vector<std::string> written;
  std::vector<std::string> from;
  // Stays true once a single name went over the bound, whatever is taken after it.
  bool bounded = false;
};

// An over_bound answer does not end the loop: a description name offered later may still take the
// place kept for it. Names are not put through writable_name() as read_with_libarchive() does, so
// refusals are not counted here.
outcome offer(const request& req, const std::vector<std::string>& stored) {
  chosen_members chosen(req);
  outcome out;
  for (std::size_t position = 0; position < stored.size(); ++position) {
    std::string name(last_component(stored[position]));
    // choose() looks at no pattern itself, so names that match none have to be dropped before it.
    if (!matches_a_pattern(req, name)) continue;
    if (choose(chosen, name, stored[position], position) == chosen_as::over_bound) out.bounded = true;
  }
  for (const choice* c : chosen.in_order()) {
    out.written.push_back(c->name);
    out.from.push_back(c->stored);
  }
  return out;
}

TEST(member_choice, one_member_per_folded_name_descriptions_first) {
  struct {
    const char* what;
    std::vector<std::string> patterns;
    std::vector<std::string> stored;
    std::vector<std::string> written;
    std::vector<std::string> from;
  } cases[] = {
      {"the description names first, then archive order",
       {"*.DIZ", "*.SDI", "*.TXT"},
       {"b.txt", "DESC.SDI", "a.txt", "FILE_ID.DIZ"},
       {"FILE_ID.DIZ", "DESC.SDI", "b.txt", "a.txt"},
       {"FILE_ID.DIZ", "DESC.SDI", "b.txt", "a.txt"}},
      {"the member nearest the top level wins, wherever it comes",
       {"*.DIZ"},
       {"deep/er/FILE_ID.DIZ", "deep/FILE_ID.DIZ", "FILE_ID.DIZ", "x/FILE_ID.DIZ"},
       {"FILE_ID.DIZ"},
       {"FILE_ID.DIZ"}},
      {"among equals the first in the archive",
       {"*.DIZ"},
       {"one/FILE_ID.DIZ", "two/FILE_ID.DIZ"},
       {"FILE_ID.DIZ"},
       {"one/FILE_ID.DIZ"}},
      {"names that fold alike are one name",
       {"*.DIZ"},
       {"file_id.diz", "FILE_ID.DIZ", "File_Id.Diz"},
       {"file_id.diz"},
       {"file_id.diz"}},
      {"a folded description name keeps its place first",
       {"*.DIZ", "*.NFO"},
       {"A.NFO", "file_id.diz"},
       {"file_id.diz", "A.NFO"},
       {"file_id.diz", "A.NFO"}},
      {"backslashes separate folders too",
       {"*.DIZ"},
       {"DOS\\FILE_ID.DIZ", "FILE_ID.DIZ"},
       {"FILE_ID.DIZ"},
       {"FILE_ID.DIZ"}},
  };
  for (const auto& c : cases) {
    outcome out = offer(asking_for(c.patterns), c.stored);
    EXPECT_EQ(out.written, c.written) << c.what;
    EXPECT_EQ(out.from, c.from) << c.what;
    EXPECT_FALSE(out.bounded) << c.what;
  }
}

// The number makes each name fold to one of its own, so that each needs a separate place in the
// bound.
std::vector<std::string> numbered(int count, const std::string& extension) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("M" + std::to_string(i) + extension);
  return names;
}

// With 63 others and both descriptions awaited, the 63rd other makes 63 + 2 kept = 65, past 64,
// and is dropped. FILE_ID.DIZ then makes 63 + 1 = 64 and DESC.SDI 64 + 0, so both fit and the run
// still counts as bounded.
TEST(member_choice, the_member_bound_keeps_a_place_for_each_description_name_still_to_come) {
  struct {
    const char* what;
    std::vector<std::string> patterns;
    int others;         // members of other names before the description names
    bool descriptions;  // FILE_ID.DIZ and DESC.SDI come after them
    std::size_t taken;
    bool bounded;
  } cases[] = {
      {"64 others and no description asked for: all taken", {"*.TXT"}, 64, false, 64, false},
      {"65 others: one over", {"*.TXT"}, 65, false, 64, true},
      {"62 others leave the two places kept", {"*.TXT", "*.DIZ", "*.SDI"}, 62, true, 64, false},
      {"63 others: the 63rd is over, both descriptions still taken", {"*.TXT", "*.DIZ", "*.SDI"}, 63, true, 64, true},
      {"200 others: both descriptions still taken", {"*.TXT", "*.DIZ", "*.SDI"}, 200, true, 64, true},
      {"a place is kept only for a name asked for", {"*.TXT", "*.DIZ"}, 63, false, 63, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> stored = numbered(c.others, ".TXT");
    if (c.descriptions) {
      stored.push_back("FILE_ID.DIZ");
      stored.push_back("DESC.SDI");
    }
    outcome out = offer(asking_for(c.patterns), stored);
    EXPECT_EQ(out.written.size(), c.taken) << c.what;
    EXPECT_EQ(out.bounded, c.bounded) << c.what;
    if (c.descriptions) {
      // Stops the test here when names are missing, since the next lines index the first two.
      ASSERT_GE(out.written.size(), 2u) << c.what;
      EXPECT_EQ(out.written[0], "FILE_ID.DIZ") << c.what;
      EXPECT_EQ(out.written[1], "DESC.SDI") << c.what;
    }
  }
}

TEST(member_choice, bytes_kept_for_awaited_descriptions) {
  chosen_members chosen(asking_for({"*.DIZ", "*.SDI", "*.TXT"}));
  EXPECT_EQ(chosen.kept_for_others(fold("a.txt")), 2u);
  EXPECT_EQ(chosen.kept_for_others(fold("FILE_ID.DIZ")), 1u);
  // Taking the name also strikes it from the awaited ones, which frees its place for others.
  choose(chosen, "FILE_ID.DIZ", "FILE_ID.DIZ", 0);
  EXPECT_EQ(chosen.kept_for_others(fold("a.txt")), 1u);
  EXPECT_FALSE(chosen.is_awaited(fold("FILE_ID.DIZ")));
  EXPECT_TRUE(chosen.is_awaited(fold("desc.sdi")));

  EXPECT_EQ(member_room(std::size_t(3) << 20), member_limit);
  EXPECT_EQ(member_room(1000), 1000u);
  // A member of exactly the bound is still accepted; one byte more is not.
  EXPECT_FALSE(larger_than_a_member(static_cast<std::int64_t>(member_limit)));
  EXPECT_TRUE(larger_than_a_member(static_cast<std::int64_t>(member_limit) + 1));
}

}  // namespace
}  // namespace pkunzip
