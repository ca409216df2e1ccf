// What files.cpp asks of each platform's files_<platform>.cpp: the system
// calls under the rules that files.cpp keeps once for every platform (how
// a new file's name is claimed, how an open file gets a name of its own,
// what a folder's removal removes). Nothing above the platform layer
// includes this.
#ifndef NOTALIS_PLATFORM_FILES_NATIVE_H
#define NOTALIS_PLATFORM_FILES_NATIVE_H

#include <string>

#include "platform/files.h"

namespace notalis::native {

// Removes whatever stands at `path` but a folder (EISDIR); true when the
// name is then free.
bool remove_by_name(const std::string& path);

// A new file at `path`, for reading and writing, created only when
// nothing stands there (errno EEXIST), never through a link.
file_handle create_exclusively(const std::string& path);

// A new file at `path`, locked. Where the system has unnamed files it is
// made unnamed, locked, and then given the name, so that no other process
// sees it unlocked; elsewhere it is created and then locked, and
// `locked_late` says that another may have seen it unlocked.
enum class creation {
  made,
  name_taken,  // something stands at the name
  again_soon,  // the name is being freed (a deletion still pending)
  failed,      // errno says why
};
creation create_locked(const std::string& path, file_handle& file, bool& locked_late);

// What stands at a name that a new file of a run's own was to take.
enum class found {
  nothing,     // gone meanwhile
  not_a_file,  // no run makes it: a symbolic link, a FIFO
  folder,
  held_elsewhere,  // held by another, or another user's that this process may not read
  a_file,          // a regular file: `there` is it, open to be locked
  unreadable_own,  // this user's own, which no live run of this user's could have made
  another_owners,  // another user's, which this process may not remove
  failed,          // errno says why
};
found look_at(const std::string& path, file_handle& there);

// Gives the open file `from` the second name `path`.
enum class linking { linked, name_taken, unsupported };
linking link_to(const file_handle& from, const std::string& path);

// Removes `path`, and what it holds when it is a folder (not a link to
// one); what cannot be removed stays.
void remove_path(const std::string& path);

// True when the file at `path` (not a link's target) carries the run's
// mark (see set_run_mark()).
bool carries_run_mark(const std::string& path);

// The user the process acts as, as file_info's owner counts users.
unsigned own_user();

// True when no process of the number `pid` lives.
bool process_gone(unsigned long pid);

// Random characters of [0-9a-z], `count` of them.
std::string random_part(int count);

}  // namespace notalis::native

#endif
