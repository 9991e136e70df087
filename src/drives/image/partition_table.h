// The MBR partition table of a disk image: primary slots and the logical
// drives of the extended partition.
#pragma once

#include <cstdint>
#include <vector>

#include "drives/image/byte_source.h"

namespace quennet {

struct Partition {
  int number;            // as Linux numbers them: 1 to 4 the primary slots, 5 on the logical drives
  std::uint8_t type;     // the type byte
  std::uint64_t start;   // in bytes from the start of the disk
};

// A longer chain of logical drives is taken for a loop.
inline constexpr int kMaxLogicalPartitions = 128;

// The partitions of the table at the start of disk, in number order;
// empty when disk has no table (no 0x55 0xAA signature). Extended
// partitions themselves are not listed.
std::vector<Partition> ListPartitions(const ByteSource& disk);

// True for the type bytes of FAT partitions, hidden ones included.
bool IsFatPartitionType(std::uint8_t type);

}  // namespace quennet
