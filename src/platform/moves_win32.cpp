#include "platform/moves.h"

#include <cerrno>

#include "platform/win32_support.h"

// Windows keeps the simpler path: the system's own move, which copies
// across volumes (write-through, so the copy is on the disk before the
// old name goes) and never replaces a file of the new name. The file is
// looked at by name just before; a file swapped in between is moved as it
// is.

namespace notalis {

namespace {

bool same_as(const file_identity& seen, const file_identity& expected) {
  return seen.same_file(expected) && seen.size == expected.size && seen.mtime_ns == expected.mtime_ns;
}

}  // namespace

move_result move_file_durably(const std::string& from, const std::string& name, const file_identity& expected,
                              const std::string& to, const std::string& to_name) {
  const std::string source = join_path(from, name);
  std::optional<file_info> info = lstat_path(source);
  if (!info || !info->regular || !same_as(info->identity, expected)) return move_result::changed;
  if (lstat_path(join_path(to, to_name))) return move_result::exists;
  if (MoveFileExW(system_path(source).c_str(), system_path(join_path(to, to_name)).c_str(),
                  MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return move_result::moved;
  DWORD error = GetLastError();
  fail_with(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? move_result::exists : move_result::failed;
}

move_result finish_move(const std::string& from, const std::string& name, const file_identity& expected,
                        const std::string& to, const std::string& to_name) {
  const std::string source = join_path(from, name);
  file_handle file = open_regular_file(source, false);
  if (!file) return move_result::changed;
  std::optional<file_info> info = file.info();
  if (!info || !same_as(info->identity, expected)) return move_result::changed;
  file_handle copy = open_regular_file(join_path(to, to_name), false);
  if (!copy) return move_result::failed;
  std::optional<int> same = same_contents(file, copy);
  if (!same) return move_result::failed;
  if (*same != 0) return move_result::exists;
  file = file_handle();
  return remove_file(source) ? move_result::moved : move_result::failed;
}

bool write_new_file_durably(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = join_path(folder, name);
  file_handle file = create_new_file(path);
  if (!file) return false;
  bool ok = write_bytes(file, bytes.data(), bytes.size()) && sync_file(file);
  int error = errno;
  ok = file.close() && ok;
  if (!ok) {
    remove_file(path);
    errno = error;
  }
  return ok;
}

}  // namespace notalis
