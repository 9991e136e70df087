// An ImageDisk (.IMD) floppy image: an ASCII header and comment ended by
// 0x1A, then each track as recorded, its sectors in the order the drive
// met them and each one held, filled with one byte, or not held at all.
// The disk is decoded whole into memory, in cylinder, head, sector-number
// order whatever the interleave.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/floppy/floppy_limits.h"
#include "media/container.h"

namespace quennet {

struct ImageDiskLimits : FloppyLimits {
  // Bytes of the header and comment looked through for the 0x1A that ends
  // them, held in memory.
  std::uint32_t maxHeaderBytes = std::uint32_t{1} << 20;
};

// True when file begins "IMD " and a printable byte, as ImageDisk files
// ("IMD 1.18: ...") and those of other writers ("IMD LibDsk 1.5.9: ...") do.
bool LooksLikeImageDisk(const ByteSource& file);

// The floppy in file, at most imd.maxFloppyBytes of it, its header
// looked through for the 0x1A at most imd.maxHeaderBytes far. A
// sector the file does not hold (recorded as unavailable, or absent from
// its track, or its track absent) reads as a fault. Sizes of sectors that
// differ between tracks, or within one, are refused: the FAT reader needs
// one size. Never throws; a damaged or truncated file gives a null disk
// and the problem.
Opening OpenImageDisk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                      const ImageDiskLimits& imd = {});

}  // namespace quennet
