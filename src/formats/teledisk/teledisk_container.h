// A floppy imaged by TeleDisk (.TD0), normal ("TD") or with advanced
// compression ("td", LZSS with adaptive Huffman coding): decoded whole into
// memory, the sectors the file lacks marked as not held.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/floppy/floppy_limits.h"
#include "media/container.h"

namespace quennet {

// Besides the floppy's bound, the bounds of what its records hold.
struct TeleDiskLimits : FloppyLimits {
  // Bytes of records after the header, decompressed: what a 2.88 MB
  // floppy's tracks take in 128-byte sectors, with room to spare.
  std::uint64_t maxRecordBytes = std::uint64_t{4} << 20;
  // Tracks the file may record (a floppy has at most 2 x 86 or so).
  int maxTracks = 256;
};

// True when file begins with a TeleDisk header ("TD" or "td", sequence 0)
// whose CRC matches.
bool LooksLikeTeleDisk(const ByteSource& file);

// The disk the image holds; never throws. A damaged header, a stream that
// runs past the file or past floppy.maxRecordBytes, a disk larger than
// floppy.maxFloppyBytes give a null disk and the problem.
Opening OpenTeleDisk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                     const TeleDiskLimits& floppy = {});

}  // namespace quennet
