// What the console files of every platform share.
#include "platform/console.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace notalis {

bool locale_says_utf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    // An empty variable counts as unset and the search goes on, but LC_ALL=C ends it whatever LANG
    // names.
    if (locale != nullptr && *locale != '\0') break;
  }
  if (locale == nullptr) return false;
  // "en_US.UTF-8" folds to "enus.utf8", so spellings with and without the hyphen both match.
  std::string folded;
  for (const char* p = locale; *p != '\0'; ++p)
    if (*p != '-' && *p != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return folded.find("utf8") != std::string::npos;
}

}  // namespace notalis
