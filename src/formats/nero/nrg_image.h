// Nero images (.nrg): the disc's sectors, then a chain of chunks that
// tells its tracks, found from a footer in the file's last bytes ("NERO"
// and a 32-bit offset, or "NER5" and a 64-bit one; numbers big-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/cdrom/disc_track.h"
#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet {

struct NrgLimits {
  std::uint32_t maxChunks = 256;          // chunks followed before END!
  std::uint32_t maxChunkBytes = 1 << 20;  // bytes of one chunk read
};

// True when source ends with a Nero footer.
bool LooksLikeNrg(const ByteSource& source);

struct NrgDisc {
  std::vector<DiscTrack> tracks;  // in disc order
  int version = 0;                // 1 ("NERO") or 2 ("NER5")
};

// The tracks of the Nero image source: from its DAOI/DAOX chunks (a
// session written at once: each track's sector size, mode and offsets) or
// its ETNF/ETN2 chunks (track at once), one chunk a session, their disc
// addresses from CUES/CUEX where they give them. Fails with 157 when
// source is no Nero image, or its chain runs outside the file, back on
// itself, past limits or without END!, or its chunks do not add up; with
// 161 when it cannot be read.
Failure ReadNrg(const ByteSource& source, NrgDisc& disc, const NrgLimits& limits = {});

}  // namespace quennet
