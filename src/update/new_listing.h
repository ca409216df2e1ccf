// The new listing's lines as they are written: DOS text (a bare LF line
// end becomes CR LF), and, in a run that may add entries, the listing's
// end-of-text mark and what follows it held back, so that the added
// entries go before them and the mark stays last.
#ifndef NOTALIS_UPDATE_NEW_LISTING_H
#define NOTALIS_UPDATE_NEW_LISTING_H

#include <string>
#include <string_view>

#include "format/dos_text.h"
#include "platform/block_stream.h"

namespace notalis {

class new_listing {
 public:
  // Lines go to `out`, or nowhere when it is null (a dry run). A failed
  // write is a fatal condition.
  new_listing(block_writer* out, bool may_add);
  new_listing(const new_listing&) = delete;
  new_listing& operator=(const new_listing&) = delete;

  // A raw listing line, as it is unless it ends in a bare LF. Most lines
  // of a listing pass here: one that is a span of the listing goes on to
  // the writer as that span.
  [[gnu::always_inline]] void write_listing_line(const block_span& raw) {
    if (out_ == nullptr) return;
    std::string_view bytes = raw.bytes();
    if (!may_add_ && (ends_in_cr_lf(bytes) || !bytes.ends_with('\n'))) {
      last_line_ended_ = !bytes.empty() && bytes.back() == '\n';
      if (!out_->write(raw)) write_failed();
      return;
    }
    write_dos(listing_line_as_dos(bytes));
  }

  // Raw listing lines one after another, as write_listing_line() writes
  // each.
  [[gnu::always_inline]] void write_listing_lines(const block_span& raw) {
    if (out_ == nullptr) return;
    if (!may_add_ && ends_in_cr_lf(raw.bytes())) {
      last_line_ended_ = true;
      if (!out_->write(raw)) write_failed();
      return;
    }
    write_each_listing_line(raw);
  }

  // Raw listing lines one after another, whatever their line ends, as
  // write_listing_line() writes each.
  void write_each_listing_line(const block_span& raw);

  // A line as text (a line feed at most at its end).
  void write_line(std::string_view line);

  // A line the listing did not have (an added entry): it goes before the
  // end-of-text mark held back, and on a line of its own.
  void write_added_line(std::string_view line);

  // Writes the end-of-text mark held back, and what followed it.
  void finish();

 private:
  void write_dos(dos_line line);
  void write_out(dos_line line);
  bool held_back(dos_line line);
  void write_bytes_of(std::string_view bytes);
  [[noreturn]] void write_failed() const;

  block_writer* out_;
  const bool may_add_;
  std::string held_tail_;        // the end-of-text mark and what follows, while added lines may come
  bool last_line_ended_ = true;  // the last line written had a line end
};

}  // namespace notalis

#endif
