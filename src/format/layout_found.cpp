#include "format/layout_found.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "format/entry.h"
#include "format/layout.h"
#include "format/rewrite.h"

namespace notalis {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t digits_from(std::string_view text, std::size_t at) {
  std::size_t n = 0;
  while (at + n < text.size() && is_digit(text[at + n])) ++n;
  return n;
}

// DATE's form, from the day as written: MM-DD-YY (a month of one digit
// too), MM/DD/YY, DD-Mon-YY, each with a year of two or four digits.
std::optional<date_form> form_of(std::string_view date, bool& short_month) {
  std::size_t first = digits_from(date, 0);
  if (first < 1 || first > 2 || first + 1 >= date.size()) return std::nullopt;
  char separator = date[first];
  std::size_t at = first + 1;
  bool month_name = false;
  if (separator == '-' && at + 3 <= date.size() && is_letter(date[at]) && is_letter(date[at + 1]) &&
      is_letter(date[at + 2])) {
    month_name = true;
    at += 3;
  } else if (separator == '-' || separator == '/') {
    if (digits_from(date, at) != 2) return std::nullopt;
    at += 2;
  } else {
    return std::nullopt;
  }
  if (at >= date.size() || date[at] != separator) return std::nullopt;
  ++at;
  std::size_t year = digits_from(date, at);
  if (at + year != date.size() || (year != 2 && year != 4)) return std::nullopt;
  short_month = !month_name && first == 1;
  if (month_name) return year == 2 ? date_form::dd_mon_yy : date_form::dd_mon_yyyy;
  if (separator == '/') return year == 2 ? date_form::mm_dd_yy_slash : date_form::mm_dd_yyyy_slash;
  return year == 2 ? date_form::mm_dd_yy : date_form::mm_dd_yyyy;
}

// The value most of `values` have; the first of those as many when
// several tie; `otherwise` when there are none.
template <class T>
T most_common(const std::vector<T>& values, T otherwise, std::size_t at_least = 1) {
  std::map<T, std::size_t> counts;
  for (const T& v : values) ++counts[v];
  T best = otherwise;
  std::size_t best_count = at_least - 1;
  for (const T& v : values)
    if (counts[v] > best_count) best = v, best_count = counts[v];
  return best;
}

const char* form_name(date_form form, bool short_month) {
  switch (form) {
    case date_form::mm_dd_yy:
      return short_month ? "M-DD-YY right-aligned" : "MM-DD-YY";
    case date_form::mm_dd_yy_slash:
      return short_month ? "M/DD/YY right-aligned" : "MM/DD/YY";
    case date_form::dd_mon_yy:
      return "DD-Mon-YY";
    case date_form::mm_dd_yyyy:
      return short_month ? "M-DD-YYYY right-aligned" : "MM-DD-YYYY";
    case date_form::mm_dd_yyyy_slash:
      return short_month ? "M/DD/YYYY right-aligned" : "MM/DD/YYYY";
    case date_form::dd_mon_yyyy:
      return "DD-Mon-YYYY";
  }
  return "MM-DD-YY";
}

}  // namespace

std::string continuation_line(std::string_view text, const continuation_style& style) {
  std::string line(style.indent, ' ');
  line.append(style.prefix);
  line.append(text);
  return with_line_end(line);
}

std::optional<continuation_style> continuation_style_of(std::string_view line) {
  if (has_marker(line) || holds_no_text(line)) return std::nullopt;
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  if (indent == 0 || is_whitespace(line[indent])) return std::nullopt;
  std::string_view rest = line.substr(indent);
  continuation_style style{indent, {}};
  for (std::string_view prefix : {"| ", "+ ", "> ", ": "})
    if (rest.starts_with(prefix)) style.prefix = prefix;
  if (style.prefix.empty() && rest.starts_with('|')) style.prefix = "|";
  // A prefix with nothing behind it shows no style.
  if (holds_no_text(rest.substr(style.prefix.size()))) return std::nullopt;
  return style;
}

std::optional<continuation_style> continuation_style_of(const std::vector<std::string>& continuation) {
  for (const std::string& line : continuation)
    if (std::optional<continuation_style> style = continuation_style_of(line)) return style;
  return std::nullopt;
}

std::optional<entry_shape> shape_of_entry_line(std::string_view line) {
  std::optional<entry_fields> fields = split_entry_line(line);
  if (!fields) return std::nullopt;
  auto column_of = [&](std::string_view field) { return static_cast<std::size_t>(field.data() - line.data()); };
  entry_shape shape;
  shape.size_end = column_of(fields->size) + fields->size.size();
  const std::size_t name_end = column_of(fields->ext) + fields->ext.size();
  const std::size_t size_at = column_of(fields->size);
  shape.classic_fields =
      column_of(fields->name) == 0 && column_of(fields->ext) == column_of(fields->name) + fields->name.size() + 1 &&
      size_at == std::max(name_end + 1, std::size_t(21) - std::min(fields->size.size(), std::size_t(21))) &&
      column_of(fields->date) == shape.size_end + 2;
  std::string_view date = fields->date;
  std::size_t date_end = column_of(date) + date.size();
  bool short_month = false;
  shape.dates = form_of(date, short_month);
  // A mark glued to the date (a check mark, "*", "+") is not part of it.
  if (!shape.dates && date.size() > 1) {
    shape.dates = form_of(date.substr(0, date.size() - 1), short_month);
    if (shape.dates) date_end -= 1;
  }
  shape.short_month = short_month;
  shape.date_end = date_end;
  shape.mark_end = column_of(date) + date.size();
  std::string_view body = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
  std::size_t at = column_of(date) + date.size();
  while (at < body.size() && body[at] == ' ') ++at;
  shape.after_date = at;
  shape.has_text = at < body.size();
  shape.line_end = body.size();
  if (shape.has_text && body[at] == '[') {
    std::size_t digits = digits_from(body, at + 1);
    std::size_t close = at + 1 + digits;
    if (digits > 0 && close < body.size() && body[close] == ']' &&
        (close + 1 == body.size() || body[close + 1] == ' ')) {
      shape.counter_at = at;
      shape.counter_digits = digits;
      std::size_t behind = close + 1;
      while (behind < body.size() && body[behind] == ' ') ++behind;
      shape.behind_counter = behind;
    }
  }
  return shape;
}

void layout_sample::add_entry(std::string_view entry_line, const std::vector<std::string>& continuation) {
  if (full()) return;
  std::optional<entry_shape> shape = shape_of_entry_line(entry_line);
  if (!shape) return;
  shapes_.push_back(*shape);
  if (std::optional<continuation_style> style = continuation_style_of(continuation)) styles_.push_back(*style);
}

listing_layout layout_sample::layout() const {
  listing_layout layout;
  std::vector<std::size_t> size_ends, date_ends, counters, digits, texts;
  std::vector<int> forms;
  std::size_t with_text = 0;
  for (const entry_shape& s : shapes_) {
    size_ends.push_back(s.size_end);
    if (s.dates) {
      date_ends.push_back(s.date_end);
      forms.push_back(static_cast<int>(*s.dates));
    }
    if (!s.has_text) continue;
    ++with_text;
    if (s.counter_at != no_column) {
      counters.push_back(s.counter_at);
      digits.push_back(s.counter_digits);
    }
  }
  // A column that one entry alone uses may be one typed by hand.
  layout.size_end = most_common(size_ends, layout.size_end, 2);
  layout.date_end = most_common(date_ends, layout.date_end, 2);
  layout.dates = static_cast<date_form>(most_common(forms, static_cast<int>(layout.dates)));
  if (counters.size() * 2 > with_text) {
    layout.counter_column = most_common(counters, no_column);
    layout.counter_digits = most_common(digits, std::size_t(2));
  }
  for (const entry_shape& s : shapes_) {
    if (!s.has_text) continue;
    if (s.dates && *s.dates == layout.dates && s.short_month) layout.short_months = true;
    // In a listing of counters, the text behind them.
    if (!layout.has_counter()) {
      texts.push_back(s.after_date);
    } else if (s.counter_at == layout.counter_column && s.behind_counter < s.line_end) {
      texts.push_back(s.behind_counter);
    }
  }
  // Descriptions whose first line starts with blanks (a centred title)
  // put their text further right, never left: the text column is the
  // leftmost that a quarter of the entries (two at least) use.
  std::map<std::size_t, std::size_t> uses;
  for (std::size_t column : texts) ++uses[column];
  std::size_t text_column = no_column;
  for (const auto& [column, count] : uses)
    if (count >= std::max<std::size_t>(2, texts.size() / 4)) {
      text_column = column;
      break;
    }
  if (text_column != no_column) {
    layout.text_column = text_column;
  } else if (layout.has_counter()) {
    layout.text_column = layout.counter_column + layout.counter_digits + 3;
  }
  layout.continuation = most_common(styles_, layout.continuation);
  return layout;
}

bool is_classic(const listing_layout& layout) {
  const listing_layout classic;
  return layout.text_column == classic.text_column && !layout.has_counter() &&
         layout.continuation == classic.continuation && layout.dates == classic.dates && !layout.short_months;
}

std::string layout_summary(const listing_layout& layout) {
  std::string summary;
  if (layout.has_counter()) {
    summary = "counter [" + std::string(layout.counter_digits, 'N') + "] at column " +
              std::to_string(layout.counter_column + 1);
  } else {
    summary = "text at column " + std::to_string(layout.text_column + 1);
  }
  summary += ", continuation " + std::to_string(layout.continuation.indent) + " blanks";
  if (!layout.continuation.prefix.empty()) summary += " and \"" + layout.continuation.prefix + "\"";
  summary += ", dates ";
  summary += form_name(layout.dates, layout.short_months);
  return summary;
}

std::optional<kept_prefix> own_prefix(std::string_view entry_line, const entry_shape& shape,
                                      const std::vector<const listing_layout*>& layouts) {
  auto fits = [&](const listing_layout& layout) {
    return shape.size_end <= layout.size_end && shape.date_end <= layout.date_end;
  };
  auto in_columns = [&](const listing_layout& layout) {
    return shape.size_end == layout.size_end && shape.date_end == layout.date_end;
  };
  std::string_view body = entry_line.ends_with('\n') ? entry_line.substr(0, entry_line.size() - 1) : entry_line;
  // Where the text starts at a layout's text column: only blanks between
  // DATE and it (blanks past it are the text's own), but in a line the
  // classic layout wrote, which has its text two blanks after DATE.
  const std::size_t blanks_end = shape.has_text ? shape.after_date : body.size();
  // A text column is the listing's: a nearest entry's line, rebuilt with a
  // first line that starts with blanks, would show another.
  const listing_layout* listing = layouts.empty() ? nullptr : layouts.front();
  auto text_column_of = [&](const listing_layout& layout) {
    std::size_t column = layout.text_column;
    return fits(layout) && shape.mark_end < column && column <= blanks_end &&
           !(shape.classic_fields && column != shape.mark_end + 2 && shape.mark_end + 2 <= blanks_end);
  };
  if (!shape.has_text) {
    // The blanks up to a layout's column stand already, or the line is in
    // the listing's columns: the text goes to the column, where the next
    // run reads it.
    if (listing == nullptr) return std::nullopt;
    if (text_column_of(*listing))
      return kept_prefix{listing->text_column, std::string(body.substr(0, listing->text_column))};
    const listing_layout* layout = listing;
    if (layout->has_counter() || !in_columns(*layout) || shape.mark_end >= layout->text_column ||
        layout->text_column <= body.size())
      return std::nullopt;
    std::string prefix(body);
    prefix.append(layout->text_column - prefix.size(), ' ');
    return kept_prefix{layout->text_column, prefix};
  }
  if (shape.counter_at != no_column) {
    for (const listing_layout* layout : layouts) {
      if (layout == nullptr || !layout->has_counter()) continue;
      // In the listing's counter column; or, of the listing's width, where
      // wider fields pushed it (such a line keeps its count too); of a
      // nearest entry's, in its column and of its width.
      const bool at_column = shape.counter_at == layout->counter_column;
      const bool same_width = shape.counter_digits == layout->counter_digits;
      // A nearest entry's "[1]" may be its text: one digit is no counter
      // there.
      if (layout == layouts.front() ? !at_column && !same_width : !at_column || !same_width || shape.counter_digits < 2)
        continue;
      const std::size_t counter_end = shape.counter_at + shape.counter_digits + 2;
      const std::size_t layout_counter_end = layout->counter_column + layout->counter_digits + 2;
      const std::size_t gap = layout->text_column > layout_counter_end ? layout->text_column - layout_counter_end : 1;
      // Blanks past the layout's gap are the text's own.
      if (shape.behind_counter < body.size()) {
        const std::size_t text_at = std::min(counter_end + gap, shape.behind_counter);
        return kept_prefix{text_at, std::string(body.substr(0, text_at))};
      }
      std::string prefix(body.substr(0, counter_end));
      prefix.append(gap, ' ');
      return kept_prefix{counter_end + gap, prefix};
    }
  }
  if (listing != nullptr && text_column_of(*listing))
    return kept_prefix{listing->text_column, std::string(body.substr(0, listing->text_column))};
  return std::nullopt;
}

std::optional<listing_layout> layout_of_line(const entry_shape& shape, const listing_layout& base) {
  // Of the layout, only a counter counts for the entries after it.
  if (shape.counter_at == no_column || shape.counter_digits < 2) return std::nullopt;
  listing_layout layout = base;
  layout.size_end = shape.size_end;
  if (shape.dates) {
    layout.date_end = shape.date_end;
    layout.dates = *shape.dates;
  }
  layout.counter_column = shape.counter_at;
  layout.counter_digits = shape.counter_digits;
  // One blank behind the counter: more may be its text's own.
  layout.text_column = shape.counter_at + shape.counter_digits + 3;
  return layout;
}

std::string date_in(date_form form, bool short_month, int year, int month, int day) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  bool four = form == date_form::mm_dd_yyyy || form == date_form::mm_dd_yyyy_slash || form == date_form::dd_mon_yyyy;
  int y = four ? year : year % 100;
  char text[48];
  if (form == date_form::dd_mon_yy || form == date_form::dd_mon_yyyy) {
    // A day not known (all zero) has no month name.
    const char* name = month >= 1 && month <= 12 ? months[month - 1] : "???";
    std::snprintf(text, sizeof text, four ? "%02d-%s-%04d" : "%02d-%s-%02d", day, name, y);
  } else {
    char separator = form == date_form::mm_dd_yy_slash || form == date_form::mm_dd_yyyy_slash ? '/' : '-';
    std::snprintf(text, sizeof text, short_month ? "%d%c%02d%c%0*d" : "%02d%c%02d%c%0*d", month, separator, day,
                  separator, four ? 4 : 2, y);
  }
  return text;
}

std::string added_entry_line(const listing_layout& layout, std::string_view file_name, std::string_view size,
                             std::string_view date, std::string_view first_line) {
  std::string line(file_name);
  // Blanks up to `column`, one at least; false when the line is past it.
  auto pad_to = [&](std::size_t column) {
    if (column == no_column || line.size() + 1 > column) return false;
    line.append(column - line.size(), ' ');
    return true;
  };
  bool fits = size.size() <= layout.size_end && pad_to(layout.size_end - size.size());
  if (fits) {
    line.append(size);
    fits = date.size() <= layout.date_end && pad_to(layout.date_end - date.size());
  }
  if (fits) {
    line.append(date);
    if (layout.has_counter()) {
      fits = pad_to(layout.counter_column);
      line.append("[" + std::string(layout.counter_digits, '0') + "]");
    }
  }
  if (fits) fits = pad_to(layout.text_column);
  if (!fits) return entry_line(file_name, size, date, first_line);
  line.append(first_line);
  return with_line_end(line);
}

}  // namespace notalis
