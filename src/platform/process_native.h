// What process.cpp asks of each platform's process_<platform>.cpp: the
// system calls under the rules that process.cpp keeps once (how PATH is
// searched, how a wait for several programs goes). Nothing above the
// platform layer includes this.
#ifndef NOTALIS_PLATFORM_PROCESS_NATIVE_H
#define NOTALIS_PLATFORM_PROCESS_NATIVE_H

#include <string>

namespace notalis::native {

// True when `path` is a program this process may start: a regular file,
// executable where the system says so.
bool is_program_file(const std::string& path);

// An entry of PATH as the folder it names, when it is an absolute one;
// empty otherwise.
std::string path_entry_folder(std::string entry);

}  // namespace notalis::native

#endif
