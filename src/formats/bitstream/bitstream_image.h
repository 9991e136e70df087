// Floppy images of the signal on the disk rather than its sectors (86Box
// .86F, HxC .HFE, SuperCard Pro .SCP, KryoFlux streams): told by content
// and named, so that such a file is refused as what it is, not read as a
// raw disk and found damaged.
#pragma once

#include <memory>

#include "media/container.h"

namespace quennet {

// The kind of bitstream or flux image file is ("HFE bitstream image"),
// or null when it is none:
//   "86BF" at the start: 86Box;
//   "HXCPICFE" or "HXCHFEV3": HxC;
//   "SCP", then a version, a disk type, at least one revolution and a
//   first track no later than its last: SuperCard Pro;
//   an out-of-stream block of KryoFlux information (0x0D, 0x04, its
//   length) whose text begins with a name and '=' ("host_date=..."),
//   as a KryoFlux stream file begins.
const char* BitstreamKind(const ByteSource& file);

bool LooksLikeBitstream(const ByteSource& file);

// Names the image and refuses it: the disk is always null.
Opening OpenBitstream(std::shared_ptr<const ByteSource> file);

}  // namespace quennet
