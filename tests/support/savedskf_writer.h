// IBM SaveDskF files for tests, written from a raw floppy's bytes: no tool
// of Debian's writes them.
#pragma once

#include <cstdint>
#include <string>

namespace quennet::testing {

struct SaveDskFForm {
  std::uint16_t magic = 0x59AA;  // 0x58AA: sectors at 0x200; 0x5AAA: compressed
  std::string comment;
  // Sectors saved from the disk's start; 0 for all of them.
  std::uint32_t savedSectors = 0;
};

// The SaveDskF file of raw, a floppy of cylinders, heads and sectors per
// track of 512 bytes; the header's figures are taken from its boot sector.
std::string SaveDskF(const std::string& raw, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectorsPerTrack, const SaveDskFForm& form = {});

}  // namespace quennet::testing
