// GPT disks made in memory for tests: a protective (or hybrid) MBR, the
// primary header and entry array at LBAs 1 and 2, the backup array and
// header at the end, in sectors of 512 or 4096 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/partition_table.h"

namespace quennet::testing {

inline constexpr Guid kEfiSystemGuid = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                        0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
inline constexpr Guid kBasicDataGuid = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
inline constexpr Guid kLinuxGuid = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                    0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

struct GptEntry {
  std::uint32_t index;  // its slot in the array, from 0
  Guid type;
  std::uint64_t first, last;  // LBAs, last inclusive
};

struct GptLayout {
  std::uint32_t sectorBytes = 512;
  std::uint64_t sectors = 2048;
  std::uint32_t entryCount = 128;
  std::uint32_t entryBytes = 128;
  std::vector<GptEntry> entries;
  // MBR slots 2 to 4 of a hybrid MBR: their type bytes (LBA 1 on, one sector each).
  std::vector<std::uint8_t> hybridTypes;
};

// The whole disk.
std::string MakeGptDisk(const GptLayout& layout);

// Where the headers and arrays of a disk of layout lie, in bytes.
std::size_t PrimaryHeaderAt(const GptLayout& layout);
std::size_t BackupHeaderAt(const GptLayout& layout);
std::size_t PrimaryArrayAt(const GptLayout& layout);

// Sets the CRC of the header at byte at to what its bytes give.
void SealHeader(std::string& disk, std::size_t at);

// value as bytes little-end first, written at at.
void PutLe(std::string& disk, std::size_t at, std::uint64_t value, int bytes);

}  // namespace quennet::testing
