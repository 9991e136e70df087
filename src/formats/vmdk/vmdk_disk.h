// The disk a hosted sparse VMDK extent holds: its grains found through
// the grain directory and grain tables, read as they lie (monolithic
// sparse) or inflated from behind their markers (stream-optimised).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"
#include "media/recent_cache.h"

namespace quennet {

inline constexpr std::uint32_t kVmdkSectorBytes = 512;

// How an extent lays out its grains.
struct GrainLayout {
  std::uint64_t diskBytes = 0;
  std::uint32_t grainBytes = kVmdkSectorBytes;  // a whole number of sectors
  std::uint32_t tableEntries = 1;               // grain table entries per table
  bool zeroedGrains = false;                    // a table entry of 1 means a grain of zeros
  bool compressed = false;                      // each grain deflated (zlib) after a 12-byte marker
};

// Grain tables and inflated grains kept between reads.
inline constexpr std::size_t kGrainTablesCached = 16;
inline constexpr std::size_t kGrainsCached = 4;

class VmdkDisk : public ByteSource {
 public:
  // directory: the sector in file of each grain table (0: none, its grains
  // read as zeros), every one checked to lie within file; enough of them
  // for layout.diskBytes.
  VmdkDisk(std::shared_ptr<const ByteSource> file, GrainLayout layout, std::vector<std::uint32_t> directory,
           std::size_t tablesCached = kGrainTablesCached, std::size_t grainsCached = kGrainsCached);

  // Unallocated grains read as zeros. False when any byte lies past
  // Size(), a table or grain lies outside the file, or a compressed grain
  // does not inflate to its size. The caches are under their own locks:
  // safe from several threads.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return layout_.diskBytes; }

 private:
  using Table = std::vector<std::uint32_t>;
  using Grain = std::vector<unsigned char>;

  // The sector in file where grain lies, 0 when it reads as zeros; false
  // when its table cannot be read.
  bool GrainSector(std::uint64_t grain, std::uint32_t& sector) const;
  // The bytes of the compressed grain whose marker is at sector; null when
  // the marker is not that grain's or the data does not inflate to it.
  std::shared_ptr<const Grain> InflatedGrain(std::uint64_t grain, std::uint32_t sector) const;
  // size bytes of grain from within on.
  bool ReadGrain(std::uint64_t grain, std::uint32_t within, unsigned char* out, std::size_t size) const;

  std::shared_ptr<const ByteSource> file_;
  GrainLayout layout_;
  std::vector<std::uint32_t> directory_;
  RecentCache<Table> tables_;
  RecentCache<Grain> grains_;
};

}  // namespace quennet
