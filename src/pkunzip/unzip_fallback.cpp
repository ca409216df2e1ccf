#include "pkunzip/unzip_fallback.h"

#include <optional>

#include "pkunzip/external.h"
#include "pkunzip/names.h"
#include "platform/process.h"

namespace pkunzip {

bool unzip_member(const std::string& archive, const std::string& stored, std::int64_t declared, std::size_t limit,
                  run_deadline deadline, temp_output& out, std::size_t& delivered) {
  delivered = 0;
  // PATH's absolute folders only: a relative entry would mean the working
  // directory, where archives put their files.
  std::optional<std::string> unzip = notalis::find_program("unzip");
  if (!unzip) return false;
  // The member's bytes come on unzip's standard output; they reach the
  // working directory only through pkunzip's own temporary file.
  archive_alias alias(archive);
  reader_output got = run_reader(*unzip, {"-p", alias.path(), literal_for_unzip(stored)}, alias, limit, deadline);
  delivered = got.bytes.size();
  // Two members of one name come out as one: more bytes than declared.
  bool ok = got.ended_well && (declared < 0 || delivered == static_cast<std::size_t>(declared));
  ok = ok && out.open() && out.write(got.bytes.data(), got.bytes.size());
  ok = out.close() && ok;
  if (!ok) out.discard();
  return ok;
}

}  // namespace pkunzip
