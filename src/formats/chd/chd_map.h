// A CHD's hunk map: where each hunk's data is and how it is kept. Version
// 5 compresses it (Huffman-coded kinds, then bit fields); versions 3 and 4
// keep 16 bytes a hunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/chd/chd_header.h"
#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet {

struct HunkEntry {
  enum Kind : std::uint8_t {
    kCodec0 = 0,  // compressed with the header's codec 0 to 3
    kCodec3 = 3,
    kStored = 4,  // uncompressed, at offset
    kSelf = 5,    // a copy of an earlier hunk, by its number (offset)
    kParent = 6,  // the parent's data at offset units in
    kFill = 7,    // 8 bytes (offset) over and over; 0 for a hunk never written
  };
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // compressed bytes in the file
  std::uint32_t check = 0;   // the CRC of the hunk's data: 16 bits (version 5) or 32
  std::uint8_t kind = kFill;
  bool checked = false;  // check is to be compared
};

// Reads the map of the CHD file with header into entries, each checked:
// data within the file, a copy only of an earlier hunk, a codec the header
// names. The failure in plain words when it is not so.
Failure ReadChdMap(const ByteSource& file, const ChdHeader& header, std::vector<HunkEntry>& entries);

// The bytes ReadChdMap holds for header's map.
inline std::uint64_t ChdMapBytes(const ChdHeader& header) { return std::uint64_t{header.hunks} * sizeof(HunkEntry); }

// The CRC-16 (CCITT, from 0xFFFF) a version 5 map keeps of itself and its hunks.
std::uint16_t Crc16(const unsigned char* data, std::size_t size);

}  // namespace quennet
