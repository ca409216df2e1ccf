#include "update/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "update/extraction.h"
#include "update/failure.h"

namespace notalis {
namespace {

namespace fs = std::filesystem;

// An extractor in the process: each archive's description is known in
// advance. It checks that the update takes results in the order it asked
// for them, and records how far the update read ahead.
class known_descriptions : public extractor {
 public:
  explicit known_descriptions(std::map<std::string, std::vector<std::string>> by_name) : by_name_(std::move(by_name)) {}

  ticket submit(const std::string& archive) override {
    submitted_.push_back(fs::path(archive).filename().string());
    max_ahead_ = std::max(max_ahead_, pending());
    return submitted_.size() - 1;
  }

  extraction take(ticket t) override {
    EXPECT_EQ(t, taken_) << "results taken out of order";
    if (taken_ == 0) ahead_at_first_take_ = pending();
    ahead_at_take_.push_back(pending());
    ++taken_;
    extraction x;
    x.outcome.status = extractor_status::written;
    auto found = by_name_.find(submitted_.at(t));
    if (found == by_name_.end()) {
      x.outcome.status = extractor_status::none_matched;
    } else {
      x.description = found->second;
    }
    return x;
  }

  std::size_t pending() const override { return submitted_.size() - taken_; }

  std::size_t max_ahead_ = 0;
  std::size_t ahead_at_first_take_ = 0;
  std::vector<std::size_t> ahead_at_take_;  // extractions under way when each was taken
  std::vector<std::string> submitted_;

 private:
  std::map<std::string, std::vector<std::string>> by_name_;
  std::size_t taken_ = 0;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A board in a folder of its own: the listing, an upload folder, and the
// settings of a quiet run that writes the new listing beside them.
struct board {
  fs::path folder;
  settings s;

  explicit board(const std::string& listing, const std::vector<std::string>& uploads, int jobs = 1) {
    static std::atomic<int> boards = 0;
    folder = fs::temp_directory_path() /
             ("notalis-update-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
              std::to_string(boards++));
    fs::create_directories(folder / "UP");
    std::ofstream(folder / "FILES.BBS", std::ios::binary) << listing;
    for (const std::string& name : uploads) std::ofstream(folder / "UP" / name, std::ios::binary) << "PK";
    s.request.quiet = true;
    s.request.jobs = jobs;
    s.request.settle_seconds = 0;
    s.request.output = (folder / "NEW.BBS").string();
    s.listing_name = "FILES.BBS";
    s.listing_path = (folder / "FILES.BBS").string();
    s.upload_folder = (folder / "UP").string();
    s.extractor = "no extractor runs in this process";
  }
  ~board() { fs::remove_all(folder); }

  run_totals run(extractor& x) {
    run_scratch scratch;
    listing_files files(s, scratch);
    return update_listing(s, files, x);
  }
  std::string new_listing() const { return contents(folder / "NEW.BBS"); }
};

// An entry laid out as a rebuilt one is, so that an unchanged
// description leaves it as it is.
std::string entry(int i) {
  return "F" + std::to_string(100 + i) + ".ZIP          100  01-01-90  Old " + std::to_string(i) + "\r\n" +
         std::string(31, ' ') + "| Uploaded by: Sysop\r\n";
}

// Thirty entries, every third archive missing, with as many extractions
// at once as there are jobs: the update reads ahead as far as the jobs
// allow, takes the results strictly in listing order, and writes the new
// listing as one extraction at a time would.
TEST(update, results_in_listing_order_whatever_the_read_ahead) {
  std::string listing = "\xc4\xc4 Area one \xc4\xc4\r\n";
  std::vector<std::string> uploads;
  std::map<std::string, std::vector<std::string>> descriptions;
  for (int i = 0; i < 30; ++i) {
    listing += entry(i);
    if (i % 3 == 2) continue;
    std::string name = "F" + std::to_string(100 + i) + ".ZIP";
    uploads.push_back(name);
    descriptions[name] = {"New " + std::to_string(i) + "\n"};
  }
  std::string first_output;
  for (int jobs : {1, 2, 7}) {
    board b(listing, uploads, jobs);
    known_descriptions x(descriptions);
    run_totals totals = b.run(x);
    EXPECT_EQ(totals.present, 20) << jobs;
    EXPECT_EQ(totals.rewritten, 20) << jobs;
    EXPECT_EQ(totals.missing, 10) << jobs;
    EXPECT_EQ(totals.lines, 61) << jobs;
    EXPECT_EQ(x.max_ahead_, std::size_t(2 * jobs)) << jobs;
    EXPECT_EQ(x.ahead_at_first_take_, std::size_t(2 * jobs)) << jobs;
    EXPECT_EQ(x.submitted_, uploads) << jobs;
    std::string out = b.new_listing();
    std::size_t at = 0;
    for (int i = 0; i < 30; ++i) {
      std::string first = (i % 3 == 2 ? "Old " : "New ") + std::to_string(i) + "\r\n";
      std::size_t found = out.find(first, at);
      ASSERT_NE(found, std::string::npos) << jobs << ": entry " << i;
      at = found;
    }
    if (first_output.empty()) first_output = out;
    EXPECT_EQ(out, first_output) << jobs;
  }
}

// Behind an entry that goes on in the listing past what the update holds
// of it, nothing is read ahead: the archives after it are extracted only
// once it is written.
TEST(update, nothing_is_read_ahead_behind_an_entry_held_in_part) {
  std::string listing = entry(0);
  for (int line = 0; line < 20000; ++line) listing += std::string(31, ' ') + "| " + std::string(60, 'x') + "\r\n";
  for (int i = 1; i < 6; ++i) listing += entry(i);
  std::vector<std::string> uploads;
  std::map<std::string, std::vector<std::string>> descriptions;
  for (int i = 0; i < 6; ++i) {
    uploads.push_back("F" + std::to_string(100 + i) + ".ZIP");
    descriptions[uploads.back()] = {"Old " + std::to_string(i) + "\n"};  // unchanged: written as it stands
  }
  board b(listing, uploads, 4);
  known_descriptions x(descriptions);
  run_totals totals = b.run(x);
  EXPECT_EQ(totals.unchanged, 6);
  ASSERT_EQ(x.ahead_at_take_.size(), 6u);
  EXPECT_EQ(x.ahead_at_take_[0], 1u);  // the long entry's alone
  EXPECT_EQ(x.ahead_at_take_[1], 5u);  // the rest, read ahead once it is written
  EXPECT_TRUE(b.new_listing() == listing);
}

// A failed write of the new listing stops the run with its message, and
// leaves nothing under the new listing's names.
TEST(update, output_that_cannot_be_opened_stops_the_run) {
  board b(entry(0), {});
  b.s.request.output = (b.folder / "NO-SUCH-FOLDER" / "NEW.BBS").string();
  known_descriptions x({});
  try {
    b.run(x);
    FAIL() << "the run went on";
  } catch (const fatal_error& error) {
    EXPECT_TRUE(error.message.starts_with("Can't Open ")) << error.message;
  }
  EXPECT_FALSE(fs::exists(b.folder / "NO-SUCH-FOLDER"));
}

// A listing with no archive present starts no extractor worker and makes
// no folder for one: they come with the first archive.
TEST(update, the_extractor_makes_nothing_before_the_first_archive) {
  for (int jobs : {1, 4}) {
    board b(entry(0), {}, jobs);
    run_scratch scratch;
    {
      std::unique_ptr<extractor> x = make_extractor(b.s, scratch, jobs);
      EXPECT_TRUE(folder_names(scratch.path()).empty()) << jobs << " jobs";
    }
    EXPECT_TRUE(folder_names(scratch.path()).empty()) << jobs << " jobs";
  }
}

}  // namespace
}  // namespace notalis
