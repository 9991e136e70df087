// A floppy imaged by Sydex CopyQM (.cqm): a header with a copy of the boot
// sector's figures, a comment, then the disk run-length coded. Decoded whole
// into memory; sectors the file ends before are missing, never made up.
#pragma once

#include <memory>

#include "formats/floppy/floppy_limits.h"
#include "media/container.h"

namespace quennet {

// True when file begins with CopyQM's signature ("CQ" 0x14).
bool LooksLikeCopyQm(const ByteSource& file);

// The disk file holds: at most floppy.maxFloppyBytes. Never throws; a
// damaged file, or one whose header claims a larger disk, gives a null disk
// and the problem.
Opening OpenCopyQm(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                   const FloppyLimits& floppy = {});

}  // namespace quennet
