// A chosen member's bytes, as libarchive decodes them, into its temporary
// file: within the room it has, sparse holes as the zero bytes they stand
// for, no fewer bytes than the member declares, and for a stored RAR 1.5
// to 4 member the CRC its header declares checked.
#ifndef PKUNZIP_MEMBER_DATA_H
#define PKUNZIP_MEMBER_DATA_H

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pkunzip/output.h"

namespace pkunzip {

enum class data_outcome {
  ready,         // every byte arrived and the file is closed
  too_large,     // more bytes than the room
  damaged,       // a check failed, or the decoder: `problem` says which
  short_data,    // fewer bytes than declared: `problem` says how many
  old_method,    // a ZIP method libarchive lacks and Info-ZIP unzip decodes
  write_failed,  // the temporary file could not be written (errno)
};

// Reads the data of the member libarchive's `a` stands at (`entry`) into
// `out`, at most member_room(`room`) bytes, counted in `total`; checked
// against `declared_crc` when given.
data_outcome read_data(struct archive* a, struct archive_entry* entry, temp_output& out, std::string& problem,
                       std::size_t room, std::size_t& total, std::optional<std::uint32_t> declared_crc);

// The ZIP method a libarchive error names as unsupported, or -1 when it
// names none (0 when it names one by a word this does not know).
int unsupported_zip_method(const std::string& error);

// The CRC that a RAR 1.5 to 4 member's header declares, which libarchive
// checks only for members it decompresses: a stored one's bytes are
// checked by read_data. Read from the archive at `path` through a handle
// of its own, from where libarchive started on the member's header;
// nothing for other formats.
std::optional<std::uint32_t> rar_crc(struct archive* a, const std::string& path, const std::string& stored);

}  // namespace pkunzip

#endif
