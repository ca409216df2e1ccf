#include "pkunzip/unzip_fallback.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "pkunzip/external.h"
#include "pkunzip/names.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace pkunzip {

// How long unzip may take over one member.
constexpr int unzip_time_limit_seconds = 30;

bool unzip_member(const std::string& archive, const std::string& stored, std::int64_t declared, std::size_t limit,
                  run_deadline deadline, temp_output& out, std::size_t& delivered) {
  delivered = 0;
  // PATH's absolute folders only: a relative entry would mean the working
  // directory, where archives put their files.
  std::optional<std::string> unzip = notalis::find_program("unzip");
  if (!unzip) return false;
  archive_alias alias(archive);
  if (alias.path().empty()) return false;
  // unzip writes into the alias's private folder; the bytes reach the
  // working directory only through pkunzip's own temporary file.
  std::string written = notalis::join_path(alias.folder(), "member");
  notalis::file_handle quiet = notalis::open_discarding_output();
  const int time_limit = seconds_left(deadline, unzip_time_limit_seconds);
  if (time_limit <= 0) return false;
  bool ok = true;
  {
    // Held to pkunzip's bounds as every outside reader is.
    notalis::child_bounds bounds{static_cast<std::int64_t>(limit) + 1, time_limit, true};
    notalis::child_process child(*unzip, {"-p", alias.path(), literal_for_unzip(stored)}, alias.folder(), written,
                                 quiet, time_limit, bounds);
    // A member that inflates past the bound ends unzip early, where no
    // file-size bound does; the child's owner ends it.
    while (!child.done()) {
      notalis::child_process::wait_for_any({&child}, 100);
      std::optional<notalis::file_info> info = notalis::stat_path(written);
      if (notalis::pending_stop_signal() != 0 || (info && info->identity.size > static_cast<std::int64_t>(limit))) {
        ok = false;
        break;
      }
    }
    ok = ok && child.outcome().status == 0 && !child.outcome().timed_out;
  }
  std::string bytes;
  ok = ok && notalis::read_file(written, bytes, limit + 1) && bytes.size() <= limit;
  delivered = bytes.size();
  // Two members of one name come out as one: more bytes than declared.
  if (declared >= 0 && delivered != static_cast<std::size_t>(declared)) ok = false;
  ok = ok && out.open() && out.write(bytes.data(), bytes.size());
  ok = out.close() && ok;
  if (!ok) out.discard();
  return ok;
}

}  // namespace pkunzip
