// The one compression an archive may come under (a .tar.gz), decoded in
// this process and no layer below it: a compression inside a compression
// is how a few hundred bytes become gigabytes, and no upload comes so.
#ifndef PKUNZIP_COMPRESSION_LAYERS_H
#define PKUNZIP_COMPRESSION_LAYERS_H

#include <archive.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pkunzip/signatures.h"

namespace pkunzip {

using support_call = int (*)(struct archive*);

// True when libarchive decodes what `call` enables inside this process:
// it would run an outside program for some filters when it lacks their
// library, and an archive must never make us run a program.
bool decodes_in_process(support_call call);

// A compression as its first bytes tell it, and libarchive's filter for it.
struct compression_filter {
  compression kind;
  const char* name;
  int filter;
  support_call support;
};

// The one compression pkunzip decodes the stream `head` starts with, or
// nothing: none, or one libarchive would decode by running a program.
const compression_filter* compression_in_process(std::string_view head);

// Decodes exactly the compression `outer` in `a`, and no layer below it:
// libarchive's own search for compressions goes on through every layer
// it finds, and a few hundred bytes can nest deep enough to cost it
// seconds and a gigabyte before pkunzip could count them. (For compress
// (.Z), the search itself, which finds only compress below it: the caller
// counts the filters once the archive is open.)
void decode_only(struct archive* a, const compression_filter& outer);

// True when what the file's one compression `outer` holds starts as
// another compression: only the first layer is decoded, and only its
// first bytes.
bool compressed_again(const std::string& path, const compression_filter& outer);

// What a compression in which libarchive found no archive says of itself
// when its first MiBs are decoded (until `deadline` at the latest): a
// stream cut short fails where it ends, which libarchive's search for a
// format reports as no format. Nothing when it decodes.
std::optional<std::string> damage_of_compression(const std::string& path, const compression_filter& outer,
                                                 std::chrono::steady_clock::time_point deadline);

}  // namespace pkunzip

#endif
