// The new listing in the listing's place, with the backup: the listing as
// the run read it. Every name it uses is reached through the folders the
// walk to the listing held: the backup's beside the listing's own name
// (a link keeps its place), the new listing's beside the file the name
// leads to. The replacement is one rename, and the new listing keeps the
// listing's owner, group, mode and ACLs (where it cannot, a line says
// which).
#ifndef NOTALIS_UPDATE_LISTING_IN_PLACE_H
#define NOTALIS_UPDATE_LISTING_IN_PLACE_H

#include <memory>
#include <string>

#include "platform/block_stream.h"
#include "platform/files.h"
#include "update/listing_backup.h"
#include "update/listing_claim.h"
#include "update/listing_destination.h"
#include "update/listing_source.h"
#include "update/settings.h"

namespace notalis {

class in_place : public listing_destination {
 public:
  // Claims the run's names before the listing is opened (see attach()).
  in_place(const settings& s, const walked_file& walk);
  // The listing, walked to again and checked to be in the folders held.
  file_handle open_listing() const;
  // Opened, the listing is compared with as the new listing is written,
  // and with the backup as it is read.
  void attach(listing_source& source);

  block_writer* writer() override { return writer_.get(); }
  // Puts the finished new listing in place of the listing and makes the
  // backup; a listing the run would not change keeps its file and time.
  void finish() override;

 private:
  void replace_listing();
  [[noreturn]] void cannot_replace(int error);
  [[noreturn]] void write_failed() const;
  std::string shown(const std::string& path) const;

  const settings& settings_;
  const walked_file& walk_;
  listing_source* source_ = nullptr;
  std::string listing_file_;  // the listing's file through its folder
  listing_backup backup_;
  std::unique_ptr<block_writer> writer_;
  // Declared after the writer: the name beside a link is given up first.
  listing_claim claim_;
  attributes_not_taken attributes_missed_;  // of the listing's, by the new listing
};

}  // namespace notalis

#endif
