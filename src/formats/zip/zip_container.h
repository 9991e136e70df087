// A floppy image kept in a zip archive (.imz, as WinImage writes them, or
// any .zip): the one entry that is the image, inflated whole into memory.
#pragma once

#include <memory>
#include <string_view>

#include "drives/image/container.h"

namespace quennet {

// True when file begins as a zip archive: a local file header, or the end
// record of an archive with nothing in it.
bool LooksLikeZip(const ByteSource& file);

// True when an entry of this name is taken for a disk image before the
// archive's other entries: it ends in .img, .ima, .dsk, .vfd, .flp, .bin or
// .iso, in any case.
bool NamesDiskImage(std::string_view name);

// The bytes of the archive's first entry NamesDiskImage takes (else its
// first entry that is not a folder), stored or deflated, held in memory: at
// most limits.maxInflatedBytes of them, their CRC-32 checked. Its central
// directory may take limits.maxTableBytes. Never throws; a damaged or
// unsupported archive gives a null disk and the problem. The kind names the
// entry: "zip archive (DISK1.IMA)".
Container OpenZip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits);

}  // namespace quennet
