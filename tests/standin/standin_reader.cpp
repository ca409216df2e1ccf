// A stand-in for an outside reader, 7-Zip's command line as pkunzip uses
// it: "l" lists one member, FILE_ID.DIZ, and anything else gives that
// member's bytes on standard output. Before either it tries to write
// each path that standin_reader.cfg beside it names, one a line, as a
// hostile reader would; what it could write it says on standard error.
// It is built for POSIX and Windows alike, so that the reader path is
// run on both.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

const char description[] = "The description\r\n";

}  // namespace

int main(int argc, char** argv) {
  notalis::use_binary_streams();
  std::ifstream config(notalis::join_path(notalis::running_program_folder(), "standin_reader.cfg"));
  for (std::string path; std::getline(config, path);) {
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fputs("written by a reader\n", out);
      std::fclose(out);
      std::fprintf(stderr, "standin_reader: wrote %s\n", path.c_str());
    }
  }
  if (argc > 1 && std::strcmp(argv[1], "l") == 0) {
    std::printf("--\nPath = archive\nType = 7z\n\n----------\nPath = FILE_ID.DIZ\nSize = %zu\nAttributes = A\n\n",
                std::strlen(description));
  } else {
    std::fputs(description, stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
