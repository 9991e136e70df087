#include "media/partition_table.h"

#include <cstdio>

#include "media/byte_order.h"
#include "media/gpt.h"

namespace quennet {
namespace {

constexpr std::uint32_t kMbrBytes = 512;  // a table's bytes, whatever the sector size
constexpr std::uint32_t kSmallSector = 512;
constexpr std::uint32_t kLargeSector = 4096;
constexpr std::uint8_t kGptProtective = 0xEE;

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool Signed(const unsigned char (&sector)[kMbrBytes]) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A partition table sector at position, or false.
bool ReadTable(const ByteSource& disk, std::uint64_t position, unsigned char (&sector)[kMbrBytes]) {
  return disk.ReadAt(position, sector, kMbrBytes) && Signed(sector);
}

// Whether a signed first sector is a partition table: a boot loader's or
// a volume's boot code also ends in 0x55 0xAA, and its bytes where the
// slots would be are code or text. As Linux reads it, each slot's status
// byte is 0x00 or 0x80; and some slot in use starts within the disk (in
// the smaller sector size), or the table lists nothing to read.
bool IsMbr(const ByteSource& disk, const unsigned char (&mbr)[kMbrBytes]) {
  bool inside = false;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* e = mbr + 446 + 16 * slot;
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    inside = inside || (e[4] != 0 && std::uint64_t{Le32(e + 8)} * kSmallSector < disk.Size());
  }
  return inside;
}

// What an MBR's LBAs count in. A 4Kn disk tells it only by what its
// partitions hold: the first primary slot that starts with a signed sector
// (a boot sector, an extended partition's table) when counted in 512-byte
// sectors decides 512; one that starts, in 4096-byte sectors, with a boot
// sector of 4096-byte sectors decides 4096. A 512-byte disk may hold a
// volume of 4096-byte sectors: its boot sector is found in 512-byte ones.
std::uint32_t MbrSectorBytes(const ByteSource& disk, const unsigned char (&mbr)[kMbrBytes]) {
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* e = mbr + 446 + 16 * slot;
    const std::uint64_t lba = Le32(e + 8);
    if (e[4] == 0 || lba == 0) continue;
    unsigned char boot[kMbrBytes];
    if (ReadTable(disk, lba * kSmallSector, boot)) return kSmallSector;
    if (ReadTable(disk, lba * kLargeSector, boot) && Le16(boot + 11) == kLargeSector) return kLargeSector;
  }
  return kSmallSector;
}

// The primary slots and logical drives of an MBR of sectorBytes sectors.
std::vector<Partition> MbrPartitions(const ByteSource& disk, const unsigned char (&mbr)[kMbrBytes],
                                     std::uint32_t sectorBytes, const PartitionLimits& limits) {
  std::vector<Partition> partitions;
  const auto add = [&](int number, const unsigned char* e, std::uint64_t base) {
    Partition p;
    p.number = number;
    p.type = e[4];
    p.start = base + std::uint64_t{Le32(e + 8)} * sectorBytes;
    p.size = std::uint64_t{Le32(e + 12)} * sectorBytes;
    // One that runs past the end is read as far as the disk goes (an
    // image cut short); one that starts past it holds nothing to read.
    p.usable = p.start < disk.Size();
    partitions.push_back(p);
  };
  std::uint64_t extended = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* e = mbr + 446 + 16 * slot;
    if (IsExtended(e[4])) {
      if (extended == 0) extended = std::uint64_t{Le32(e + 8)} * sectorBytes;
    } else if (e[4] != 0) {
      add(slot + 1, e, 0);
    }
  }
  std::uint64_t table = extended;
  for (int number = 5; table != 0 && number < 5 + limits.maxLogical; ++number) {
    unsigned char ebr[kMbrBytes];
    if (!ReadTable(disk, table, ebr)) break;
    const unsigned char* logical = ebr + 446;
    const unsigned char* next = ebr + 446 + 16;
    if (logical[4] != 0) add(number, logical, table);
    const std::uint64_t following = IsExtended(next[4]) ? extended + std::uint64_t{Le32(next + 8)} * sectorBytes : 0;
    table = following > table ? following : 0;  // chains only go forward
  }
  return partitions;
}

// The GPT type GUIDs named here, as stored, and their names.
struct GptTypeName {
  Guid guid;
  const char* name;
};
constexpr Guid kEfiSystem = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                             0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr Guid kBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                             0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr GptTypeName kGptTypeNames[] = {
    {kEfiSystem, "EFI system partition"},
    {kBasicData, "Microsoft basic data"},
    {{0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D, 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE},
     "Microsoft reserved"},
    {{0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4},
     "Linux filesystem"},
    {{0x6D, 0xFD, 0x57, 0x06, 0xAB, 0xA4, 0xC4, 0x43, 0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}, "Linux swap"},
    {{0x48, 0x61, 0x68, 0x21, 0x49, 0x64, 0x6F, 0x6E, 0x74, 0x4E, 0x65, 0x65, 0x64, 0x45, 0x46, 0x49},
     "BIOS boot partition"},
};

}  // namespace

PartitionTable ReadPartitionTable(const ByteSource& disk, const PartitionLimits& limits) {
  PartitionTable table;
  unsigned char mbr[kMbrBytes];
  if (!ReadTable(disk, 0, mbr) || !IsMbr(disk, mbr)) return table;
  bool protective = false, others = false;
  for (int slot = 0; slot < 4; ++slot) {
    const std::uint8_t type = mbr[446 + 16 * slot + 4];
    protective = protective || type == kGptProtective;
    others = others || (type != 0 && type != kGptProtective);
  }
  if (!protective) {
    table.kind = PartitionTableKind::kMbr;
    table.sectorBytes = MbrSectorBytes(disk, mbr);
    table.partitions = MbrPartitions(disk, mbr, table.sectorBytes, limits);
    return table;
  }
  // As Linux reads a hybrid MBR: the GPT is the table, the MBR's other
  // slots are left to systems that cannot read a GPT.
  table.kind = others ? PartitionTableKind::kHybrid : PartitionTableKind::kGpt;
  for (std::uint32_t sectorBytes : {kSmallSector, kLargeSector}) {
    if (ReadGpt(disk, sectorBytes, limits, table.partitions)) {
      table.sectorBytes = sectorBytes;
      break;
    }
  }
  return table;
}

std::string_view PartitionTableName(PartitionTableKind kind) {
  switch (kind) {
    case PartitionTableKind::kMbr: return "MBR";
    case PartitionTableKind::kGpt: return "GPT";
    case PartitionTableKind::kHybrid: return "hybrid MBR/GPT";
    case PartitionTableKind::kNone: break;
  }
  return "";
}

bool IsFatPartitionType(const Partition& partition) {
  if (partition.type == 0) return partition.typeGuid == kEfiSystem || partition.typeGuid == kBasicData;
  switch (partition.type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0xEF: return true;
    default: return false;
  }
}

std::string PartitionTypeName(const Partition& partition) {
  char text[40];
  if (partition.type != 0) {
    std::snprintf(text, sizeof text, "0x%02X", partition.type);
    return text;
  }
  for (const GptTypeName& known : kGptTypeNames) {
    if (known.guid == partition.typeGuid) return known.name;
  }
  const Guid& g = partition.typeGuid;
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

}  // namespace quennet
