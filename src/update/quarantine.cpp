#include "update/quarantine.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/moves.h"
#include "platform/system.h"

namespace notalis {

namespace {

// How many names a held upload may take before it stays where it is.
constexpr int names_tried = 100;

// Whether the files `a` and `b` hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  file_handle one = open_regular_file(a, false);
  file_handle two = open_regular_file(b, false);
  if (!one || !two) return false;
  std::optional<file_info> info_one = one.info();
  std::optional<file_info> info_two = two.info();
  if (!info_one || !info_two || info_one->identity.size != info_two->identity.size) return false;
  std::string x(1 << 16, '\0'), y(1 << 16, '\0');
  for (;;) {
    long long got_one = read_some(one, x.data(), x.size());
    long long got_two = read_some(two, y.data(), y.size());
    if (got_one < 0 || got_one != got_two) return false;
    if (got_one == 0) return true;
    if (x.compare(0, static_cast<std::size_t>(got_one), y, 0, static_cast<std::size_t>(got_two)) != 0) return false;
  }
}

std::string because(int error) { return error == 0 ? std::string("it changed") : error_text(error); }

}  // namespace

std::string quarantine_note(const std::string& name, const std::string& upload_folder, std::int64_t now_seconds,
                            const std::string& reason) {
  using namespace std::chrono;
  const sys_seconds now{seconds(now_seconds)};
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return "upload: " + name + "\nfrom: " + upload_folder + "\nheld: " + when + "\nwhy: " + reason + "\n";
}

std::string quarantine::hold(const std::string& upload_folder, const std::string& name, const file_info& seen,
                             const std::string& reason) const {
  const std::string upload = join_path(upload_folder, name);
  const std::string where = name + ": quarantined in " + folder_;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  for (int n = 0; n < names_tried; ++n) {
    const std::string held = n == 0 ? name : name + "." + std::to_string(n);
    const std::string note = held + ".why";
    if (std::optional<file_info> there = lstat_path(join_path(folder_, held))) {
      // An earlier run that was killed while it moved the upload left its
      // whole copy here: the move is finished now.
      if (there->regular && same_bytes(join_path(folder_, held), upload)) {
        if (!lstat_path(join_path(folder_, note)))
          write_new_file_durably(folder_, note, quarantine_note(name, upload_folder, now, reason));
        if (remove_file_if_same(upload_folder, name, seen.identity)) return where + " as " + held + "\n";
        return name + ": not quarantined: " + because(errno) + "\n";
      }
      continue;
    }
    // A note without its upload is what a run killed before its move was
    // done left (the upload is still where it was): the name is free.
    remove_file(join_path(folder_, note));
    if (!write_new_file_durably(folder_, note, quarantine_note(name, upload_folder, now, reason))) {
      if (errno == EEXIST) continue;
      return name + ": not quarantined: " + folder_ + ": " + error_text(errno) + "\n";
    }
    move_result moved = move_file_durably(upload_folder, name, seen.identity, folder_, held);
    int error = errno;
    if (moved == move_result::moved) return where + " as " + held + "\n";
    remove_file(join_path(folder_, note));
    if (moved == move_result::exists) continue;
    if (moved == move_result::changed) return name + ": not quarantined: it changed since it was checked\n";
    return name + ": not quarantined: " + error_text(error) + "\n";
  }
  return name + ": not quarantined: no free name in " + folder_ + "\n";
}

}  // namespace notalis
