// Alcohol 120% media descriptors (.mds): the binary file that tells the
// sessions and tracks of the sectors kept in the .mdf file beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/cdrom/disc_track.h"
#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet {

struct MdsLimits {
  // Bytes of the descriptor held in memory (one of a full disc takes a few
  // kilobytes).
  std::uint64_t maxDescriptorBytes = std::uint64_t{1} << 20;
};

// True when source begins with "MEDIA DESCRIPTOR".
bool LooksLikeMds(const ByteSource& source);

struct MdsDisc {
  std::vector<DiscTrack> tracks;  // in disc order
  // The name of the file that holds the sectors, as the descriptor gives
  // it: "*.mdf" stands for the descriptor's own name with that extension.
  std::string sectorFile;
};

// The tracks of the descriptor in source: its sessions' track blocks of
// points 1 to 99, each with its mode, sector size (2048, 2352, or 2448
// with subcode), disc address, offset in the sectors' file and (from its
// extra block) length. Fails with 157 when source is no descriptor, is of
// version 2, or its blocks lie outside it, overlap its header or do not
// add up (more than kMaxDiscTracks tracks, none at all), or when it is
// larger than limits.maxDescriptorBytes; with 161 when it cannot be read.
Failure ReadMds(const ByteSource& source, MdsDisc& disc, const MdsLimits& limits = {});

}  // namespace quennet
