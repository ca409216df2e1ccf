// The exit statuses of pkunzip, the description extractor: what it tells
// notalis about each run, and all notalis reads of it.
#ifndef NOTALIS_FORMAT_EXTRACTOR_STATUS_H
#define NOTALIS_FORMAT_EXTRACTOR_STATUS_H

namespace notalis::extractor_status {

constexpr int written = 0;         // at least one matching member was written
constexpr int none_matched = 1;    // the archive is fine and carries no such member
constexpr int unreadable = 2;      // the archive is missing or damaged
constexpr int none_written = 3;    // members matched, none could be written
constexpr int bad_usage = 4;       // a wrong command line
constexpr int bounded = 5;         // a bound of the run was reached; what was written is whole
constexpr int not_an_archive = 6;  // no reader recognised a format in the file
// The archive is damaged, but a matching member came out whole with a good
// CRC and was written: its description may be used, the upload not published.
constexpr int written_from_damaged = 7;

}  // namespace notalis::extractor_status

#endif
