// The 2048-byte sectors of a CD-ROM image kept as raw 2352-byte sectors
// (a .bin file of a cue sheet): each raw sector adds sync, header and
// error-correction bytes around the user data.
#pragma once

#include <cstdint>
#include <memory>

#include "media/byte_source.h"

namespace quennet {

inline constexpr std::uint32_t kCdSectorBytes = 2048;  // a logical sector: the user data of one raw sector
inline constexpr std::uint32_t kRawSectorBytes = 2352;
// How many raw sectors one base read takes at most: a long read costs one
// scratch buffer of this many raw sectors, on the heap.
inline constexpr std::uint32_t kRawSectorsPerRead = 64;

class RawSectorSource : public ByteSource {
 public:
  // The 2048-byte sectors held in the raw sectors of base from byte start
  // on, each sector's user data dataOffset bytes into it (16 for mode 1, 24
  // for mode 2 form 1; one that leaves no room for 2048 bytes makes an
  // empty source). Size() counts whole raw sectors only: a cut last one is
  // not part of it. A read takes at most sectorsPerRead raw sectors from
  // base at a time. stride is how many bytes each raw sector takes in
  // base (2448 when 96 bytes of subcode follow each); sectors bounds how
  // many of them the source holds.
  RawSectorSource(std::shared_ptr<const ByteSource> base, std::uint64_t start, std::uint32_t dataOffset,
                  std::uint32_t sectorsPerRead = kRawSectorsPerRead, std::uint32_t stride = kRawSectorBytes,
                  std::uint64_t sectors = UINT64_MAX);

  // May span sectors; false when any byte lies past Size() or base fails.
  // Keeps no state between calls: safe from several threads.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<const ByteSource> base_;
  std::uint64_t start_;
  std::uint32_t dataOffset_;
  std::uint32_t sectorsPerRead_;
  std::uint32_t stride_;
  std::uint64_t size_ = 0;
};

// Where the user data of the raw sectors of base from byte start on
// begins, judged by raw sector 16 (where an ISO 9660 disc keeps its first
// volume descriptor): 16 for a mode 1 sector, 24 for mode 2 form 1. 0 when
// base holds no whole raw sector there, or it has no sync pattern, or
// another mode, or is of form 2 (whose 2324 bytes cannot hold it).
std::uint32_t RawDataOffset(const ByteSource& base, std::uint64_t start, std::uint32_t stride = kRawSectorBytes);

// The disc address (the sector number counted from the disc's first data
// sector, as ISO 9660 counts) that the header of the raw sector at byte
// at of base gives: its minute, second and frame less the 150 sectors of
// the first track's pregap. -1 when there is no whole sector there, no
// sync pattern, a field that is not BCD, or an address before the disc.
std::int64_t RawSectorAddress(const ByteSource& base, std::uint64_t at);

}  // namespace quennet
