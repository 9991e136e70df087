// The bound every floppy read whole into memory keeps (ImageDisk,
// TeleDisk, CopyQM, SaveDskF).
#pragma once

#include <cstdint>

namespace quennet {

struct FloppyLimits {
  // Bytes of the floppy decoded: a 2.88 MB floppy's; a header that claims
  // more is refused.
  std::uint64_t maxFloppyBytes = 2949120;
};

}  // namespace quennet
