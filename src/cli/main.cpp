#include "cli/notalis_main.h"

int main(int argc, char** argv) { return notalis::notalis_main(argc, argv); }
