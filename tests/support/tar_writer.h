// Tar archives written byte by byte in the test, for headers no tool
// writes: as the ustar and the older (pre-POSIX) tar header descriptions
// give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quennet::testing {

struct TarItem {
  std::string name;
  std::string data;
  char type = '0';                // '0' a file, '5' a folder
  std::int64_t claimedSize = -1;  // the size the header records, when not data's
};

// One 512-byte header: "ustar" magic unless old, the size in octal or,
// past eleven octal digits, in base 256 as GNU tar writes it.
std::string TarHeader(const TarItem& item, bool old = false);
// header with its checksum set: the sum of its bytes, the checksum's own
// field counted as spaces, summed as signed bytes when signedSum (as some
// old tars did).
std::string WithChecksum(std::string header, bool signedSum = false);
// Each item's header and data padded to 512 bytes, then two zero blocks.
std::string TarArchive(const std::vector<TarItem>& items, bool old = false);

}  // namespace quennet::testing
