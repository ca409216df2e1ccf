// The outer frame of a run: command line, configuration, backup, header,
// main loop, and the replacement of the listing by the new listing.
#ifndef NOTALIS_RUN_DRIVER_H
#define NOTALIS_RUN_DRIVER_H

#include <string>

#include "run/run_state.h"

namespace notalis {

// The whole program; gives the exit status: 0 after a complete run, 1 on
// a fatal condition or a wrong command line.
int notalis_main(int argc, char** argv);

// Fills upathname and udirname from the configuration file.
void getconfig(run_state& st, const std::string& cfgname);

// Makes the backup, opens the listing, names and creates the new listing.
void open_file(run_state& st);

// Copies the header lines; leaves the first other line in linebuf.
void get_header(run_state& st);

// Closes the streams, removes the scratch folder and puts the new
// listing in place of the listing.
void cleanup(run_state& st);

}  // namespace notalis

#endif
