// The floppy formats DOS knew by their media byte. DOS 1 wrote no BIOS
// parameter block into the boot sector; DOS read such a disk by the first
// byte of its FAT, and where two formats share a byte, by the disk's size.
#pragma once

#include <cstdint>

namespace quennet {

// Every format has sectors of 512 bytes, one reserved sector (the boot
// sector) and two FATs.
inline constexpr std::uint32_t kFloppySectorBytes = 512;
inline constexpr std::uint32_t kFloppyReservedSectors = 1;
inline constexpr std::uint32_t kFloppyFats = 2;

struct FloppyFormat {
  std::uint8_t media;
  std::uint8_t sides;
  std::uint8_t sectorsPerTrack;
  std::uint8_t tracks;
  std::uint8_t sectorsPerCluster;
  std::uint16_t rootEntries;
  std::uint8_t fatSectors;  // of each FAT

  std::uint32_t Sectors() const { return std::uint32_t{sides} * sectorsPerTrack * tracks; }
};

inline constexpr FloppyFormat kFloppyFormats[] = {
    // media, sides, sectors per track, tracks; sectors per cluster, root entries, FAT sectors
    {0xFE, 1, 8, 40, 1, 64, 1},    // 160K, 5.25-inch, DOS 1.0
    {0xFC, 1, 9, 40, 1, 64, 2},    // 180K, 5.25-inch, DOS 2.0
    {0xFF, 2, 8, 40, 2, 112, 1},   // 320K, 5.25-inch, DOS 1.1
    {0xFD, 2, 9, 40, 2, 112, 2},   // 360K, 5.25-inch, DOS 2.0
    {0xF9, 2, 9, 80, 2, 112, 3},   // 720K, 3.5-inch
    {0xF9, 2, 15, 80, 1, 224, 7},  // 1.2M, 5.25-inch
    {0xF0, 2, 18, 80, 1, 224, 9},  // 1.44M, 3.5-inch
    {0xF0, 2, 36, 80, 2, 240, 9},  // 2.88M, 3.5-inch
};

// The format of a disk of size bytes whose FAT begins with media; null
// when DOS had no such format.
inline const FloppyFormat* FloppyFormatOf(std::uint8_t media, std::uint64_t size) {
  for (const FloppyFormat& format : kFloppyFormats) {
    if (format.media == media && std::uint64_t{format.Sectors()} * kFloppySectorBytes == size) return &format;
  }
  return nullptr;
}

}  // namespace quennet
