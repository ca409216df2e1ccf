// The notalis command: the command line, help and usage, the run, and
// how it ends.
#ifndef NOTALIS_CLI_NOTALIS_MAIN_H
#define NOTALIS_CLI_NOTALIS_MAIN_H

#include <string>
#include <vector>

namespace notalis {

// The whole program; gives the exit status: 0 after a complete run, 1 on
// a fatal condition or a wrong command line. A stop signal ends the
// process by that signal.
int notalis_main(const std::vector<std::string>& args);

}  // namespace notalis

#endif
