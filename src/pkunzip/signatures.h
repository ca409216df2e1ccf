// What the first bytes of a file say: whether they are the signature of
// an archive format a board's uploads come in, whether or not this build
// can read it. A file libarchive does not recognise is damage when it
// begins so, and no archive at all otherwise.
#ifndef PKUNZIP_SIGNATURES_H
#define PKUNZIP_SIGNATURES_H

#include <string_view>

namespace pkunzip {

// The bytes a signature is looked for in, at most.
constexpr std::size_t signature_bytes = 16;

// True when `head`, a file's first bytes, begins as an archive of a
// known format does (ZIP, ARJ, ARC, LZH, RAR, ZOO, ACE, 7z, SQZ, HA, CAB,
// gzip, bzip2, xz, zstd, tar's compressions).
bool has_archive_signature(std::string_view head);

// The compressions libarchive decodes inside pkunzip, told from a
// stream's first bytes (signature_bytes of them) as libarchive's own
// readers tell them: gzip, bzip2, xz, lzma-alone (any properties byte
// and the dictionary sizes its encoders write), lzip, zstd (skippable
// frames too), lz4 (frames and the legacy format) and compress (.Z).
enum class compression { none, gzip, bzip2, xz, lzma, lzip, zstd, lz4, compress };
compression compression_of(std::string_view head);

}  // namespace pkunzip

#endif
