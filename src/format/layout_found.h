// The layout a listing's own entries show, so that what a run writes
// looks like what the listing holds: where SIZE and DATE end, where the
// text starts, a download counter ("[03]") before it, how dates are
// written, and how continuation lines are indented and marked. Two
// listings of other tools, as an example:
//
//   GAMES.ZIP        7571 19-Jul-91  [03] Games of the year
//                                    its second line, behind 33 blanks
//
//   GAMES.ZIP        7979   5-10-85  Text at column 34, months of one digit
//                                + its second line, behind 32 blanks and "+ "
//
// The layout notalis writes where a listing shows no other is the
// classic one (see format/layout.h). Pure functions over lines as read
// (line end kept).
#ifndef NOTALIS_FORMAT_LAYOUT_FOUND_H
#define NOTALIS_FORMAT_LAYOUT_FOUND_H

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notalis {

constexpr std::size_t no_column = std::string_view::npos;

enum class date_form { mm_dd_yy, mm_dd_yy_slash, dd_mon_yy, mm_dd_yyyy, mm_dd_yyyy_slash, dd_mon_yyyy };

// The indent of a continuation line and what stands between it and the
// text: "| ", "|", "+ ", "> ", ": " or nothing.
struct continuation_style {
  std::size_t indent = 31;
  std::string prefix = "| ";
  auto operator<=>(const continuation_style&) const = default;
};

// A description line as a continuation line in `style`; always ends in
// a line end.
std::string continuation_line(std::string_view text, const continuation_style& style);

// The style of a continuation line that holds description text; nothing
// for a line without text, a bookkeeping line, or one that is not
// indented with blanks alone.
std::optional<continuation_style> continuation_style_of(std::string_view line);

// The style of an entry's first continuation line that shows one.
std::optional<continuation_style> continuation_style_of(const std::vector<std::string>& continuation);

// The columns (counted from 0) of one entry line as it stands.
struct entry_shape {
  std::size_t size_end = 0;  // just past SIZE
  // NAME.EXT, SIZE and DATE stand as the classic layout puts them: SIZE
  // ending at column 21 (one blank after NAME.EXT when that is past it),
  // two blanks before DATE.
  bool classic_fields = false;
  std::size_t date_end = 0;            // just past DATE, a mark glued to it not counted
  std::size_t mark_end = 0;            // just past DATE and its mark
  std::optional<date_form> dates;      // DATE, when it is one of the forms known
  bool short_month = false;            // a month of one digit, without its zero
  std::size_t after_date = 0;          // past DATE and the blanks behind it
  std::size_t counter_at = no_column;  // a "[digits]" at after_date, then a blank
  std::size_t counter_digits = 0;
  std::size_t behind_counter = no_column;  // past the counter and its blanks
  bool has_text = false;                   // anything stands past after_date
  std::size_t line_end = 0;                // the line's length, its line end not counted
};

// Nothing when the line lacks a field.
std::optional<entry_shape> shape_of_entry_line(std::string_view line);

// The layout of a listing, or of a part of it, as its entries show it.
struct listing_layout {
  std::size_t size_end = 21;
  std::size_t date_end = 31;
  std::size_t text_column = 33;
  date_form dates = date_form::mm_dd_yy;
  bool short_months = false;  // months below 10 written with one digit, right-aligned
  std::size_t counter_column = no_column;
  std::size_t counter_digits = 0;
  continuation_style continuation;
  bool has_counter() const { return counter_column != no_column; }
};

// True for the layout notalis writes itself: text at column 34 with no
// counter, continuation lines behind 31 blanks and "| ", MM-DD-YY.
bool is_classic(const listing_layout& layout);

// What a dry run says of it: "counter [NN] at column 34, continuation
// 33 blanks, dates DD-Mon-YY".
std::string layout_summary(const listing_layout& layout);

// The layout learned from a listing's first entries: of each column the
// one most of them use; a counter only where most entries with text have
// one there; a text column only where two entries at least start their
// text (else column 34), behind a counter as many blanks as two entries
// at least have there (else one).
class layout_sample {
 public:
  static constexpr std::size_t wanted = 64;
  void add_entry(std::string_view entry_line, const std::vector<std::string>& continuation);
  bool full() const { return shapes_.size() >= wanted; }
  listing_layout layout() const;

 private:
  std::vector<entry_shape> shapes_;
  std::vector<continuation_style> styles_;
};

// What a rebuilt entry keeps of its entry line: the line up to where its
// text starts (`prefix`), and where that is in the line (`text_at`, from
// which the old text is compared). `layouts` are the listing's (first)
// and the nearest entries' (see layout_of_line()). The text starts
// behind the line's counter when a layout has counters: the listing's in
// that column or of that width (fields wider than the columns push it),
// a nearest entry's in its column and of its width (two digits or more);
// as many blanks behind it as the layout has, more being the text's own
// (a counter with no text behind it gets them). Else at the listing's
// text column where only blanks stand between DATE and it (blanks past
// it are the text's own, but in a line the classic layout wrote, whose
// text starts two blanks after DATE). A line with no text in the
// listing's columns gets its text at the listing's column. Nothing
// otherwise (text elsewhere, fields past the columns): a hand-typed line
// of single blanks is rebuilt in the classic layout.
struct kept_prefix {
  std::size_t text_at = 0;
  std::string prefix;
};
std::optional<kept_prefix> own_prefix(std::string_view entry_line, const entry_shape& shape,
                                      const std::vector<const listing_layout*>& layouts);

// The layout one entry line shows for the entries near it: its counter
// (of two digits or more: "[1]" may be text) and columns over `base`;
// nothing for a line without one.
std::optional<listing_layout> layout_of_line(const entry_shape& shape, const listing_layout& base);

// A day as DATE in the form given.
std::string date_in(date_form form, bool short_month, int year, int month, int day);

// A new entry line in the layout: SIZE right-aligned to its column, DATE
// to its own, a counter of zeros where the layout has one, the text at
// its column; the classic entry line when a field does not fit.
std::string added_entry_line(const listing_layout& layout, std::string_view file_name, std::string_view size,
                             std::string_view date, std::string_view first_line);

}  // namespace notalis

#endif
