// The archive formats and compressions libarchive reads for pkunzip, and
// an archive opened with them.
#ifndef PKUNZIP_ARCHIVE_FORMATS_H
#define PKUNZIP_ARCHIVE_FORMATS_H

#include <archive.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "pkunzip/archive_input.h"
#include "pkunzip/compression_layers.h"

namespace pkunzip {

// The errno libarchive gives a stream of no format it knows (what it
// calls ARCHIVE_ERRNO_FILE_FORMAT, which its public header leaves out).
#ifdef EFTYPE
constexpr int unknown_format_errno = EFTYPE;
#else
constexpr int unknown_format_errno = EILSEQ;
#endif

// Opens the archive at `path` in `a`, read through `file` with every
// format this build reads, under the one compression `outer` when it is
// not null (and no other); false when the file cannot be opened or
// libarchive finds no format in it (its error then set on `a`).
//
// With `may_match`, a ZIP whose central directory is plain
// (zip_directory.h) is given to libarchive with a directory of only the
// entries whose stored names `may_match` keeps, so that it reads no
// other member's local header; the members' offsets are the file's own.
// Damage in a member left out is then not seen, as Info-ZIP unzip does
// not see it.
bool open_archive(struct archive* a, archive_file& file, const std::string& path, const compression_filter* outer,
                  const std::function<bool(std::string_view)>& may_match = {});

// Enables in `a` every archive format this build reads.
void enable_formats(struct archive* a);

// Enables in `a` every compression this build decodes in this process.
void enable_in_process_filters(struct archive* a);

// The archive formats and compressions this build reads, one per line.
std::string supported_formats();

}  // namespace pkunzip

#endif
