// CD-ROM image fixtures built from the bytes of an ISO 9660 image: its
// sectors as a .bin file of raw sectors holds them, and a cue sheet naming
// that file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quennet::testing {

// The raw 2352-byte sectors of iso (its last 2048-byte sector padded with
// zeros if short): each with the sync pattern, a header (the sector's
// minute, second and frame in BCD, counted from 00:02:00 as a disc's first
// data sector is, so for up to 99 minutes; then the mode), for mode 2 the
// subheader of form 1, the 2048 bytes, and zeros where the error-detection
// and correction bytes go. mode is 1 or 2. firstAddress is the disc
// address of the first sector (that of a track after others), and
// subcodeBytes zeros follow each sector (96 for an image with subcode).
std::string RawSectorsOf(std::string_view iso, int mode, std::uint32_t firstAddress = 0, std::size_t subcodeBytes = 0);

// raw, RawSectorsOf's sectors (2352 bytes each, no subcode), with the EDC
// and the P and Q parity of each filled in as on a pressed disc: a rip
// with its error correction, which chdman's CD codecs take out.
std::string WithErrorCorrection(std::string raw);

// The EDC of bytes: the CRC of (x^16+x^15+x^2+1)(x^16+x^2+x+1), each byte
// least significant bit first, from 0; a sector keeps it least significant
// byte first.
std::uint32_t SectorEdc(std::string_view bytes);

// A cue sheet naming file, with one data track of mode ("MODE1/2352", ...)
// at 00:00:00.
std::string CueSheetFor(std::string_view file, std::string_view mode);

// A disc whose directories overlap: the root holds D, at sector 19; each
// D, directoryBytes long, holds the next D one sector on (depth of them),
// so that each lies inside the one above. The sectors after the last
// D's first are full of one-byte files, which every D's extent takes in.
struct OverlappingDisc {
  std::string bytes;
  std::int64_t files = 0;  // in the first D's extent
};
OverlappingDisc OverlappingDirectories(std::uint32_t depth, std::uint32_t directoryBytes);

}  // namespace quennet::testing
