// MAME's CHD ("compressed hunks of data"), versions 3 to 5: a hard disk,
// whose disk is its data, or a CD, whose disk is the 2048-byte sectors of
// its last data track (the last session's); a child CHD reads what it did
// not change from its parent, found in its folder by the SHA-1 it records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/chd/chd_tracks.h"
#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

struct ChdLimits {
  // Bytes of one hunk (chdman writes 4 KiB for a disk, 19,584 for a CD),
  // and how many hunks one keeps decompressed.
  std::uint32_t maxHunkBytes = std::uint32_t{1} << 20;
  int cachedHunks = 64;
};

bool LooksLikeChd(const ByteSource& file);

// Opens file as a CHD: kind "CHD 5, hard disk" or "CHD 5, CD-ROM, track 1
// of 3" (and its tracks into tracks, when given); kind "CHD 5", refused
// with the reason, for one it cannot read ("CHD hunks compressed with zstd"). The
// hunk map and chd.cachedHunks hunks are held within the run's budget.
// Never throws.
Opening OpenChd(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits,
                const ChdLimits& chd = {}, std::vector<ChdTrack>* tracks = nullptr);

}  // namespace quennet
