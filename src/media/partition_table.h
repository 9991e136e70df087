// The partition table of a disk image: an MBR, its primary slots and the
// logical drives of its extended partition; or a GPT behind a protective
// or hybrid MBR. Sectors are 512 bytes, or 4096 on a 4Kn disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_source.h"
#include "media/partition.h"

namespace quennet {

enum class PartitionTableKind { kNone, kMbr, kGpt, kHybrid };

struct PartitionTable {
  PartitionTableKind kind = PartitionTableKind::kNone;
  std::uint32_t sectorBytes = 512;    // what the table's LBAs count in
  std::vector<Partition> partitions;  // in number order
};

// The table at the start of disk; kind kNone and no partitions when disk
// has none: no 0x55 0xAA signature, a slot whose status byte is neither
// 0x00 nor 0x80 (the bytes are a boot loader's, not a table), or no slot
// in use that starts within the disk. An MBR that holds a slot of type
// 0xEE marks a GPT disk: its partitions are the GPT's entries, numbered by
// their index from 1 (an unused entry's number stays unused), and none
// when neither GPT header can be used. Otherwise 1 to 4 are the primary
// slots and 5 on the logical drives in chain order; extended partitions
// themselves are not listed.
PartitionTable ReadPartitionTable(const ByteSource& disk, const PartitionLimits& limits = {});

// "MBR", "GPT" or "hybrid MBR/GPT"; empty for kNone.
std::string_view PartitionTableName(PartitionTableKind kind);

// True for the MBR type bytes of FAT (hidden ones included) and of the EFI
// system partition, and for the GPT types of the EFI system partition and
// of Microsoft basic data.
bool IsFatPartitionType(const Partition& partition);

// The partition's type as a report shows it: the MBR type byte ("0x0C"),
// a GPT type's name ("EFI system partition") or its GUID when it has no
// name here.
std::string PartitionTypeName(const Partition& partition);

}  // namespace quennet
