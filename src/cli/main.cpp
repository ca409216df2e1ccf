/*
 * Passes the program's arguments to notalis_main, whose result becomes the exit status.
 */
#include "cli/notalis_main.h"
#include "platform/process.h"

int main(int argc, char** argv) { return notalis::notalis_main(notalis::program_arguments(argc, argv)); }
