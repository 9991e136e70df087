#include "drives/image/partition_table.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "formats/fat/fat_volume.h"

namespace quennet {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr int kMaxLogical = 128;  // a longer chain of logical drives is a loop

struct Partition {
  int number;
  std::uint8_t type;
  std::uint64_t start;  // in bytes
};

bool IsFatType(std::uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:
      return true;
    default:
      return false;
  }
}

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A partition table sector at position, or false.
bool ReadTable(int fd, std::uint64_t fileSize, std::uint64_t position, unsigned char (&sector)[kSector]) {
  if (position > fileSize || fileSize - position < kSector) return false;
  ssize_t n;
  do {
    n = ::pread(fd, sector, kSector, static_cast<off_t>(position));
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(kSector) && sector[510] == 0x55 && sector[511] == 0xAA;
}

std::vector<Partition> ListPartitions(int fd, std::uint64_t fileSize, const unsigned char (&mbr)[kSector]) {
  std::vector<Partition> partitions;
  std::uint64_t extended = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* e = mbr + 446 + 16 * slot;
    const std::uint64_t start = U32(e + 8) * kSector;
    if (IsExtended(e[4])) {
      if (extended == 0) extended = start;
    } else if (e[4] != 0) {
      partitions.push_back({slot + 1, e[4], start});
    }
  }
  std::uint64_t table = extended;
  for (int number = 5; table != 0 && number < 5 + kMaxLogical; ++number) {
    unsigned char ebr[kSector];
    if (!ReadTable(fd, fileSize, table, ebr)) break;
    const unsigned char* logical = ebr + 446;
    const unsigned char* next = ebr + 446 + 16;
    if (logical[4] != 0) partitions.push_back({number, logical[4], table + U32(logical + 8) * kSector});
    const std::uint64_t following = IsExtended(next[4]) ? extended + U32(next + 8) * kSector : 0;
    table = following > table ? following : 0;  // chains only go forward
  }
  return partitions;
}

}  // namespace

std::int16_t FindFatVolume(int fd, std::uint64_t fileSize, int partition,
                           std::unique_ptr<FatVolume>& volume) {
  if (partition == 0) {
    volume = std::make_unique<FatVolume>(fd, 0, fileSize);
    if (volume->Status() != kUnknownMedia) return volume->Status();
    volume.reset();
  }
  unsigned char mbr[kSector];
  if (!ReadTable(fd, fileSize, 0, mbr)) return kUnknownMedia;
  for (const Partition& p : ListPartitions(fd, fileSize, mbr)) {
    if (!IsFatType(p.type) || (partition != 0 && p.number != partition)) continue;
    volume = std::make_unique<FatVolume>(fd, p.start, fileSize);
    return volume->Status();
  }
  return kUnknownMedia;
}

}  // namespace quennet
