// The screen: status lines on standard output, reports on standard error.
#ifndef NOTALIS_PLATFORM_CONSOLE_H
#define NOTALIS_PLATFORM_CONSOLE_H

#include <string_view>

namespace notalis {

void console_out(std::string_view text);
void console_err(std::string_view text);

// Delivers what standard output holds and tells whether everything
// written to it arrived; false (errno set) when any write failed.
bool console_finish();

// True when the user's character set is UTF-8: as the locale says, and
// on Windows always on a console, which takes Unicode.
bool console_wants_utf8();

// Makes standard output and error carry bytes as they are, for a
// program that writes them through the C library itself (on Windows its
// text mode would turn each "\n" into "\r\n").
void use_binary_streams();

// True when LC_ALL, else LC_CTYPE, else LANG names UTF-8.
bool locale_says_utf8();

// Clears a terminal screen and homes the cursor; output sent to a file or
// a pipe stays clean.
void clear_screen();

// True when standard output and standard error go to one file (one
// terminal, or 2>&1): a message meant for both is written once.
bool standard_streams_are_one();

// True when standard error is a terminal, where a progress line may be
// drawn and redrawn.
bool standard_error_is_terminal();

}  // namespace notalis

#endif
