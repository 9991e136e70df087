/*
 * Reads the four slots of the first sector, then follows the extended partition's chain of tables,
 * taking at most one logical drive from each. When a sector cannot be read or lacks its signature,
 * ListPartitions returns what it has so far.
 */
#include "drives/image/partition_table.h"

namespace quennet {
namespace {

constexpr std::uint64_t kSector = 512;

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A partition table sector at position, or false.
bool ReadTable(const ByteSource& disk, std::uint64_t position, unsigned char (&sector)[kSector]) {
  return disk.ReadAt(position, sector, kSector) && sector[510] == 0x55 && sector[511] == 0xAA;
}

}  // namespace

bool IsFatPartitionType(std::uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:
      return true;
    default:
      return false;
  }
}

std::vector<Partition> ListPartitions(const ByteSource& disk) {
  std::vector<Partition> partitions;
  unsigned char mbr[kSector];
  if (!ReadTable(disk, 0, mbr)) return partitions;
  std::uint64_t extended = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* e = mbr + 446 + 16 * slot;
    // kSector is 64 bits wide, so a start past 4 GiB does not overflow.
    const std::uint64_t start = U32(e + 8) * kSector;
    if (IsExtended(e[4])) {
      // Only the first extended slot with a nonzero start is followed.
      if (extended == 0) extended = start;
    } else if (e[4] != 0) {
      partitions.push_back({slot + 1, e[4], start});
    }
  }
  std::uint64_t table = extended;
  for (int number = 5; table != 0 && number < 5 + kMaxLogicalPartitions; ++number) {
    unsigned char ebr[kSector];
    if (!ReadTable(disk, table, ebr)) break;
    const unsigned char* logical = ebr + 446;
    const unsigned char* next = ebr + 446 + 16;
    // A logical drive counts from its own table, the next table from the extended partition: with
    // that at sector 1000 and this table at 1500, entries of 63 and 900 mean sectors 1563 and
    // 1900.
    if (logical[4] != 0) partitions.push_back({number, logical[4], table + U32(logical + 8) * kSector});
    const std::uint64_t following = IsExtended(next[4]) ? extended + U32(next + 8) * kSector : 0;
    table = following > table ? following : 0;  // chains only go forward
  }
  return partitions;
}

}  // namespace quennet
