/*
 * Enables libarchive's formats and compressions, and opens an archive with them. Two tables of
 * names and enabling calls drive both the setup and the text of supported_formats(), so a new row
 * shows up in both. open_archive() sets up decoding, attaches the file, may give a ZIP a shorter
 * directory, and only then lets libarchive start reading.
 */
#include "pkunzip/archive_formats.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "pkunzip/output.h"
#include "pkunzip/zip_directory.h"

namespace pkunzip {

namespace {

struct named_support {
  const char* name;
  support_call call;
};

const named_support formats[] = {
    {"ZIP (stored, deflate, bzip2, lzma, xz, zstd; zip64)", archive_read_support_format_zip},
    {"LHA/LZH", archive_read_support_format_lha},
    {"RAR", archive_read_support_format_rar},
    {"RAR5", archive_read_support_format_rar5},
    {"7z", archive_read_support_format_7zip},
    {"tar", archive_read_support_format_tar},
};

// Only filters that decode inside this process: libarchive would run an
// outside program for some of them when it lacks their library, and an
// archive must never make us run a program.
const named_support filters[] = {
    {"gzip", archive_read_support_filter_gzip}, {"bzip2", archive_read_support_filter_bzip2},
    {"xz", archive_read_support_filter_xz},     {"lzma", archive_read_support_filter_lzma},
    {"lzip", archive_read_support_filter_lzip}, {"zstd", archive_read_support_filter_zstd},
    {"lz4", archive_read_support_filter_lz4},   {"compress (.Z)", archive_read_support_filter_compress},
};

// A ZIP's directory narrowed to the entries `may_match` keeps, appended
// to `file`, when it is a plain one and leaves some entry out; a file
// that is anything else is read as it is.
void narrow_zip(archive_file& file, const std::function<bool(std::string_view)>& may_match) {
  if (file.size < 4) return;
  char start[4];
  // A ZIP with something in front of its first member, such as a self-extracting one, does not
  // start with this mark and is read as it is.
  if (notalis::read_at(file.handle, 0, start, sizeof start) != 4 || std::string_view(start, 4) != "PK\x03\x04") return;
  std::size_t tail_size = static_cast<std::size_t>(std::min<std::int64_t>(file.size, zip_end_search_bytes));
  std::string tail(tail_size, '\0');
  // Narrowing only saves work, so a short read here or below just returns, with nothing appended
  // to the file.
  if (notalis::read_at(file.handle, file.size - static_cast<std::int64_t>(tail_size), tail.data(), tail_size) !=
      static_cast<long long>(tail_size))
    return;
  std::optional<zip_end> end = find_zip_end(tail, file.size);
  if (!end) return;
  // Set before the directory is read, so it stays true even when the narrowing below does not come
  // about.
  file.zip_end_found = true;
  std::string directory(end->directory_size, '\0');
  if (notalis::read_at(file.handle, end->directory_offset, directory.data(), directory.size()) !=
      static_cast<long long>(directory.size()))
    return;
  std::optional<narrowed_directory> narrowed = narrow_zip_directory(directory, *end, file.size, may_match);
  // When every entry is kept there is nothing to save. Otherwise the new bytes go last, where a
  // ZIP reader looks for the end record.
  if (narrowed && narrowed->kept < end->entries) append_to_file(file, std::move(narrowed->bytes));
}

}  // namespace

void enable_formats(struct archive* a) {
  for (const named_support& f : formats) f.call(a);
}

void enable_in_process_filters(struct archive* a) {
  // supported_formats() asks decodes_in_process() in the same way, so it names just the
  // compressions enabled here.
  for (const named_support& f : filters)
    if (decodes_in_process(f.call)) f.call(a);
}

bool open_archive(struct archive* a, archive_file& file, const std::string& path, const compression_filter* outer,
                  const std::function<bool(std::string_view)>& may_match) {
  enable_formats(a);
  if (outer != nullptr) decode_only(a, *outer);
  read_member_names(a);
  // Must be set before the open below, as it decides how read_archive() hands out its first bytes.
  if (outer != nullptr) file.slice = compressed_slice;
  if (!attach_file(a, file, path)) return false;
  // Needs the handle and size that attach_file() sets, and must come before libarchive reads the
  // directory. Under an outer compression the file's bytes are not the ZIP's own, so its directory
  // cannot be found in them.
  if (outer == nullptr && may_match) narrow_zip(file, may_match);
  return archive_read_open1(a) == ARCHIVE_OK;
}

std::string supported_formats() {
  std::string text;
  for (const named_support& f : formats) text += std::string("  ") + f.name + "\n";
  text += "  compressed by:";
  for (const named_support& f : filters)
    if (decodes_in_process(f.call)) text += std::string(" ") + f.name;
  text += "\n  old PKZIP methods shrink, implode and Deflate64 through Info-ZIP unzip, when it is on PATH\n";
#ifdef _WIN32
  text +=
      "  ARJ, ARC, RAR 1.5 to 4 (solid too) and what else libarchive cannot read through lsar.exe and\n"
      "  unar.exe (The Unarchiver's command-line tools), else through 7-Zip's 7z.exe, when they are on PATH\n";
#else
  text +=
      "  ARJ, ARC, RAR 1.5 to 4 (solid too) and what else libarchive cannot read through lsar and unar\n"
      "  (Debian package unar), else through 7-Zip's 7z or 7zz, when they are on PATH\n";
#endif
  return text;
}

}  // namespace pkunzip
