// Listing text for the tests, as a board's listing holds it.
#ifndef NOTALIS_TESTS_SUPPORT_LISTING_TEXT_H
#define NOTALIS_TESTS_SUPPORT_LISTING_TEXT_H

#include <string>

namespace testing_support {

// An entry line in the layout notalis writes: NAME.EXT, blanks up to
// column 21 with SIZE (one at least), two blanks, DATE, two blanks, the
// text, CR LF.
inline std::string entry(const std::string& name, const std::string& text, const std::string& size = "100",
                         const std::string& date = "01-15-93") {
  std::string line = name;
  line += std::string(name.size() + size.size() < 21 ? 21 - name.size() - size.size() : 1, ' ');
  return line + size + "  " + date + "  " + text + "\r\n";
}

// A continuation line: 31 blanks, "|", a blank, the text, CR LF.
inline std::string continuation(const std::string& text) { return std::string(31, ' ') + "| " + text + "\r\n"; }

}  // namespace testing_support

#endif
