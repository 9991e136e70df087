#include "media/gpt.h"

#include <algorithm>
#include <cstring>

#include "media/byte_order.h"
#include "media/crc32.h"

namespace quennet {
namespace {

constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr std::uint32_t kMinHeaderBytes = 92;
constexpr std::uint32_t kEntryUnit = 128;  // entry sizes are multiples of it

// Where a header says its entries are.
struct EntryArray {
  std::uint64_t lba = 0;
  std::uint32_t count = 0;
  std::uint32_t entryBytes = 0;
  std::uint32_t crc = 0;
};

// The entry array the header at lba gives, when the header is sound: its
// signature, revision 1, a size from 92 bytes to a sector, its CRC, its own
// LBA, and an array of at most the limits' entries that lies in the disk.
bool ReadHeader(const ByteSource& disk, std::uint32_t sectorBytes, std::uint64_t lba, const PartitionLimits& limits,
                EntryArray& array) {
  std::vector<unsigned char> sector(sectorBytes);
  if (!disk.ReadAt(lba * sectorBytes, sector.data(), sector.size())) return false;
  const unsigned char* h = sector.data();
  const std::uint32_t headerBytes = Le32(h + 12);
  if (std::memcmp(h, kSignature, sizeof kSignature) != 0 || Le32(h + 8) >> 16 != 1 || headerBytes < kMinHeaderBytes ||
      headerBytes > sectorBytes) {
    return false;
  }
  const std::uint32_t crc = Le32(h + 16);
  std::memset(sector.data() + 16, 0, 4);
  if (Crc32(sector.data(), headerBytes) != crc || Le64(h + 24) != lba) return false;
  array.lba = Le64(h + 72);
  array.count = Le32(h + 80);
  array.entryBytes = Le32(h + 84);
  array.crc = Le32(h + 88);
  if (array.count > limits.maxGptEntries || array.entryBytes == 0 || array.entryBytes % kEntryUnit != 0 ||
      array.entryBytes > limits.maxGptEntryBytes) {
    return false;
  }
  const std::uint64_t sectors = disk.Size() / sectorBytes;
  const std::uint64_t bytes = std::uint64_t{array.count} * array.entryBytes;
  return array.lba < sectors && bytes <= (sectors - array.lba) * sectorBytes;
}

// The bytes of the array, when they match its CRC.
bool ReadEntries(const ByteSource& disk, std::uint32_t sectorBytes, const EntryArray& array,
                 std::vector<unsigned char>& entries) {
  entries.resize(std::size_t{array.count} * array.entryBytes);
  return (entries.empty() || disk.ReadAt(array.lba * sectorBytes, entries.data(), entries.size())) &&
         Crc32(entries.data(), entries.size()) == array.crc;
}

bool Overlap(const Partition& a, const Partition& b) {
  return a.start < b.start + b.size && b.start < a.start + a.size;
}

}  // namespace

bool ReadGpt(const ByteSource& disk, std::uint32_t sectorBytes, const PartitionLimits& limits,
             std::vector<Partition>& partitions) {
  partitions.clear();
  const std::uint64_t sectors = disk.Size() / sectorBytes;
  if (sectors < 2) return false;
  EntryArray array;
  std::vector<unsigned char> entries;
  if (!(ReadHeader(disk, sectorBytes, 1, limits, array) && ReadEntries(disk, sectorBytes, array, entries)) &&
      !(ReadHeader(disk, sectorBytes, sectors - 1, limits, array) && ReadEntries(disk, sectorBytes, array, entries))) {
    return false;
  }
  for (std::uint32_t index = 0; index < array.count; ++index) {
    const unsigned char* e = entries.data() + std::size_t{index} * array.entryBytes;
    Partition p;
    std::memcpy(p.typeGuid.data(), e, p.typeGuid.size());
    if (std::all_of(p.typeGuid.begin(), p.typeGuid.end(), [](std::uint8_t b) { return b == 0; })) continue;
    p.number = static_cast<int>(index) + 1;
    const std::uint64_t first = Le64(e + 32), last = Le64(e + 40);  // last is inclusive
    p.usable = first <= last && last < sectors;
    if (p.usable) {
      p.start = first * sectorBytes;
      p.size = (last - first + 1) * sectorBytes;
    }
    partitions.push_back(p);
  }
  // Overlapping entries cannot both be right, and which one is cannot be told.
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    for (std::size_t j = i + 1; j < partitions.size(); ++j) {
      if (partitions[i].size != 0 && partitions[j].size != 0 && Overlap(partitions[i], partitions[j])) {
        partitions[i].usable = partitions[j].usable = false;
      }
    }
  }
  return true;
}

}  // namespace quennet
