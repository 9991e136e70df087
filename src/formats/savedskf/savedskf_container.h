// A floppy saved by IBM's SaveDskF (.dsk, read back by LoadDskF): a header
// with the disk's figures and a comment, then its sectors in cylinder, head,
// sector order up to the last one in use. The compressed form is refused.
#pragma once

#include <memory>

#include "formats/floppy/floppy_limits.h"
#include "media/container.h"

namespace quennet {

// True when file begins with one of SaveDskF's magic numbers (0x58AA,
// 0x59AA, 0x5AAA, little-endian). A FAT boot sector begins with a jump
// (0xEB or 0xE9), never with 0xAA, so no raw floppy is taken for one.
bool LooksLikeSaveDskF(const ByteSource& file);

// The disk file holds, at most floppy.maxFloppyBytes of it; the sectors
// past those saved are missing. Never throws; a damaged or compressed file
// gives a null disk and the problem.
Opening OpenSaveDskF(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                     const FloppyLimits& floppy = {});

}  // namespace quennet
