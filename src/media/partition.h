// A partition as a table gives it, and the bounds on reading a table:
// what the MBR and GPT readers share.
#pragma once

#include <array>
#include <cstdint>

namespace quennet {

// A GPT type GUID as stored: its first three fields little-end first.
using Guid = std::array<std::uint8_t, 16>;

struct Partition {
  int number = 0;           // as Linux numbers them (see ReadPartitionTable)
  std::uint8_t type = 0;    // MBR: the type byte; 0 for a GPT entry
  Guid typeGuid{};          // GPT: the entry's type; all zero on an MBR
  std::uint64_t start = 0;  // in bytes from the start of the disk
  std::uint64_t size = 0;   // in bytes, as the table gives it
  // False for an MBR partition that starts at or past the end of the
  // disk, and for a GPT entry that ends before it starts, runs past the
  // disk (start and size are then 0) or overlaps another entry.
  bool usable = true;
};

inline constexpr int kMaxLogicalPartitions = 128;
inline constexpr std::uint32_t kMaxGptEntries = 1024;
inline constexpr std::uint32_t kMaxGptEntryBytes = 1024;

struct PartitionLimits {
  // A longer chain of logical drives is taken for a loop.
  int maxLogical = kMaxLogicalPartitions;
  // A GPT header that gives more entries (128 is usual), or longer ones
  // (128 bytes is usual), is not used.
  std::uint32_t maxGptEntries = kMaxGptEntries;
  std::uint32_t maxGptEntryBytes = kMaxGptEntryBytes;
};

}  // namespace quennet
