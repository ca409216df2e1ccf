/*
 * Passes the command line on and returns the exit status.
 */
#include "run/driver.h"

int main(int argc, char** argv) { return notalis::notalis_main(argc, argv); }
