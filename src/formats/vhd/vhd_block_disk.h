// The disk of a dynamic or differencing VHD: blocks placed in the file by
// its block map, each after a bitmap of the sectors of it the file holds.
// Sectors it does not hold read as zeros, or from the parent's disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"

namespace quennet {

inline constexpr std::uint32_t kVhdSectorBytes = 512;
// A block map entry for a block the file does not hold.
inline constexpr std::uint32_t kVhdUnallocated = 0xFFFFFFFF;

// The bytes of the sector bitmap before each block of blockSize bytes: a
// bit per sector, rounded up to whole sectors.
std::uint64_t VhdBitmapBytes(std::uint32_t blockSize);

class VhdBlockDisk : public ByteSource {
 public:
  // A disk of size bytes in blocks of blockSize (a power of two, 512 or
  // more): block i has its bitmap at sector blockSectors[i] of file and its
  // bytes after it, or is not in file (kVhdUnallocated). What file does not
  // hold reads from parent (a disk of size bytes), or as zeros when parent
  // is null. OpenVhd has checked that every block lies within file.
  VhdBlockDisk(std::shared_ptr<const ByteSource> file, std::vector<std::uint32_t> blockSectors, std::uint32_t blockSize,
               std::uint64_t size, std::shared_ptr<const ByteSource> parent);

  // False when any byte lies past Size() or file or parent fails there.
  // Safe from several threads: what it learns of the bitmaps is kept in
  // atomics.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }

 private:
  // What a block's bitmap says, learnt at the block's first read: most
  // blocks hold all their sectors, and then a read costs no bitmap read.
  enum BitmapState : std::uint8_t { kUnread = 0, kAllHeld, kNoneHeld, kSomeHeld };

  // Reads size bytes at within of block, all in that block.
  bool ReadInBlock(std::uint64_t block, std::uint32_t within, unsigned char* out, std::size_t size) const;
  // Reads what the file does not hold: from the parent, or zeros.
  bool ReadElsewhere(std::uint64_t offset, unsigned char* out, std::size_t size) const;
  // The state of block's bitmap, reading it the first time; kUnread when it
  // cannot be read.
  BitmapState StateOf(std::uint64_t block) const;
  // Reads sector by sector as the bitmap of block says.
  bool ReadBySectors(std::uint64_t block, std::uint32_t within, unsigned char* out, std::size_t size) const;
  // Bytes of block that lie within the disk.
  std::uint32_t BytesInDisk(std::uint64_t block) const;

  std::shared_ptr<const ByteSource> file_;
  std::vector<std::uint32_t> blockSectors_;
  std::uint32_t blockSize_;
  std::uint64_t bitmapBytes_;
  std::uint64_t size_;
  std::shared_ptr<const ByteSource> parent_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> states_;  // a BitmapState per block
};

}  // namespace quennet
