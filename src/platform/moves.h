// Moving a file from one folder to another without ever losing it: a
// rename where both are on one file system; otherwise a copy made
// durable under its final name before the file's old name is removed, so
// that a process killed in between leaves two whole copies, never none.
// Names are looked up in folders held open, and the file moved is the one
// a caller looked at, not whatever its name holds later.
#ifndef NOTALIS_PLATFORM_MOVES_H
#define NOTALIS_PLATFORM_MOVES_H

#include <optional>
#include <string>

#include "platform/files.h"

namespace notalis {

enum class move_result {
  moved,    // the file is in its new place and gone from the old one
  exists,   // a file of the new name is there already; nothing was done
  changed,  // the old name no longer names the file `expected` describes
  failed,   // errno says why; the file is where it was
};

// Moves `name` of the folder `from` to `to_name` in the folder `to`,
// never replacing a file there, when it is still the regular file
// `expected` describes (same file, size and time).
move_result move_file_durably(const std::string& from, const std::string& name, const file_identity& expected,
                              const std::string& to, const std::string& to_name);

// Whether the open files hold the same bytes: 0 when they do, 1 when
// not; nothing when one cannot be read.
std::optional<int> same_contents(const file_handle& a, const file_handle& b);

// Finishes a move that a process killed between its copy and the removal
// left undone: removes `name` of `from` when it is still the regular file
// `expected` describes and `to_name` of `to` holds the same bytes (both
// compared through the handles the removal then goes by). `exists` when
// the bytes differ: another file has that name.
move_result finish_move(const std::string& from, const std::string& name, const file_identity& expected,
                        const std::string& to, const std::string& to_name);

// A new file `name` in `folder` holding `bytes`, made durable; false
// (errno set) when a file of that name is there or it cannot be written.
bool write_new_file_durably(const std::string& folder, const std::string& name, const std::string& bytes);

}  // namespace notalis

#endif
