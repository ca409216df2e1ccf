// The configuration file: a DOS text file of which only the first four
// lines count. Line 3 is the upload folder, line 4 the listing's path;
// lines 1 and 2 are passed over. A 0x1A ends the text.
#ifndef NOTALIS_FORMAT_CONFIG_H
#define NOTALIS_FORMAT_CONFIG_H

#include <string>
#include <string_view>

namespace notalis {

struct config_paths {
  std::string upload_folder;  // line 3, without its line end and trailing blanks and tabs
  std::string listing;        // line 4, likewise
  int lacking_line = 0;       // 3 or 4 when that line is missing or empty
  int lines = 0;              // how many lines the text has
};

config_paths parse_config(std::string_view bytes);

}  // namespace notalis

#endif
