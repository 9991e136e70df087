// An ISO 9660 or High Sierra disc, read-only, as DOS saw it through its
// CD-ROM extensions: the primary volume only, names cut to 8.3, files
// read-only, no free space. Every field is checked before it is used: a
// damaged disc gives a status, never a read outside the image, a loop or
// an unbounded allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "drives/image/byte_source.h"
#include "drives/image/volume.h"

namespace quennet {

struct IsoLimits {
  // Volume descriptors read from sector 16 on, looking for the terminator.
  std::uint32_t maxDescriptors = 64;
  // Bytes of one directory read; what lies past them ends it with 158.
  std::uint64_t maxDirectoryBytes = 32u << 20;
};

class IsoVolume : public Volume {
 public:
  // Reads the volume descriptors of source (2048-byte sectors); Status()
  // tells whether the disc is usable: 157 when source holds no disc, or
  // one whose descriptors do not add up.
  explicit IsoVolume(std::shared_ptr<const ByteSource> source, IsoLimits limits = {});

  std::int16_t Status() const { return status_; }
  bool IsHighSierra() const { return highSierra_; }

  // Directories in the order of their records on the disc; starts hold a
  // directory's first sector (high 32 bits) and its length in bytes (low
  // 32). A directory already read once is cross-linked (158).
  std::int16_t ReadRoot(VolumeListing& listing) override;
  std::int16_t ReadDirectory(std::uint64_t start, VolumeListing& listing) override;
  std::uint64_t RootStart() const override { return rootStart_; }
  // A disc has no free space; -1 when unusable.
  std::int64_t FreeBytes() override { return status_ == kDosSuccess ? 0 : -1; }
  std::string Kind() const override { return status_ != kDosSuccess ? "" : highSierra_ ? "High Sierra" : "ISO 9660"; }
  std::string Problem() const override {
    return status_ == kDosSuccess ? "" : "the disc's volume descriptors do not add up";
  }

 private:
  bool ReadDescriptors();
  // Appends the entries of the directory at start; the root lists no "."
  // and "..". Returns 0 or the status that ended it.
  std::int16_t ReadExtent(std::uint64_t start, bool root, VolumeListing& listing);

  std::shared_ptr<const ByteSource> source_;
  IsoLimits limits_;
  std::int16_t status_ = kUnknownMedia;
  bool highSierra_ = false;
  std::uint64_t rootStart_ = 0;
  std::string label_;                              // the volume identifier, as a label
  std::unordered_set<std::uint32_t> directories_;  // first sectors of the directories read
};

}  // namespace quennet
