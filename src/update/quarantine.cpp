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
  const std::string where = name + ": quarantined in " + folder_;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int n = 0; n < names_tried; ++n) {
    const std::string held = n == 0 ? name : name + "." + std::to_string(n);
    const std::string note = held + ".why";
    if (lstat_path(join_path(folder_, held))) {
      // An earlier run that was killed while it moved the upload left its
      // whole copy here: the move is finished now.
      move_result finished = finish_move(upload_folder, name, seen.identity, folder_, held);
      int error = errno;
      if (finished == move_result::exists) continue;
      if (finished == move_result::changed) return name + ": not quarantined: it changed since it was checked\n";
      if (finished == move_result::failed) return name + ": not quarantined: " + error_text(error) + "\n";
      if (!lstat_path(join_path(folder_, note)))
        write_new_file_durably(folder_, note, quarantine_note(name, upload_folder, now, reason));
      return where + " as " + held + "\n";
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
