// Member names as pkunzip treats them: matched DOS-style, compared as
// Windows compares names, and written under their last component when
// that is a name both Linux and Windows write as one plain file.
#ifndef PKUNZIP_NAMES_H
#define PKUNZIP_NAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace pkunzip {

// DOS-style wildcard match: "*" any run of characters, "?" any one
// character, ASCII letters without regard to case.
bool dos_match(std::string_view pattern, std::string_view name);

// The name as Windows compares names, in UTF-8: letters upper-cased
// (ASCII, and the Latin, Greek and Cyrillic ones that Windows folds), a
// byte that starts no UTF-8 character read as CP437. Two names with one
// fold are one file on Windows, and so one name on every platform.
std::string fold(std::string_view name);

// The member's name without its folders ("/" and "\" both separate) and
// without a drive prefix ("C:" before the first component).
std::string_view last_component(std::string_view path);

// The name pkunzip writes the member stored as `stored` under: its last
// component, when that is a name that Linux and Windows both take as one
// plain file in the working directory. Nothing, and `why` says what is
// wrong with it, when it is empty, "." or "..", still holds a colon (a
// drive or an NTFS stream), is a device name in any case and with any
// extension (CON, PRN, AUX, NUL, COM0-9, LPT0-9, superscript digits too),
// holds a character Windows forbids (<>:"/\|?*) or a control byte, or
// ends in a dot or a blank (Windows would drop them and write another
// member's name).
std::optional<std::string> writable_name(std::string_view stored, std::string& why);

// How many folders the member sits below the archive's top level.
int depth_of(std::string_view path);

// True for a name pkunzip may create in the working directory: one that
// writable_name() gives as it is.
bool plain_name(std::string_view name);

// A member name as Info-ZIP unzip takes it literally: its wildcard
// characters, and a leading "-" that unzip would read as an option, put
// in brackets.
std::string literal_for_unzip(std::string_view name);

// `text` fit for a terminal, as bsdtar's safe_fprintf makes it: every
// control byte, DEL and other byte from 0x80 up as a backslash escape,
// so that a name from an archive cannot steer the terminal; but with
// `utf8`, a UTF-8 character a terminal shows as one (from U+00A0 on) as
// it is. A backslash is escaped as well, so that no escape can be faked,
// but on Windows, where it separates folders and no name holds one.
std::string safe_text(std::string_view text, bool utf8);

// True when pkunzip's messages go where UTF-8 is shown as text: the
// user's locale says UTF-8, or on Windows, where notalis shows them
// through the console's Unicode calls.
bool messages_in_utf8();

}  // namespace pkunzip

#endif
