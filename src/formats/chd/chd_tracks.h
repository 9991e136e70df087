// The tracks a CD kept in a CHD holds, from its track metadata, and the
// 2048-byte sectors of a data track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/cdrom/raw_sectors.h"
#include "formats/chd/chd_header.h"
#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet {

struct ChdTrack {
  int number = 0;
  std::string type;          // as the metadata names it: "MODE1", "MODE2_RAW", "AUDIO"
  std::uint32_t frames = 0;  // the frames the CHD holds of it, a held pregap's included
  std::uint32_t pregap = 0;  // frames before its index 1
  bool pregapHeld = false;   // the pregap's frames are among frames
  std::uint32_t postgap = 0;
  std::uint64_t chdFrame = 0;  // its first frame among the CHD's (each track padded to 4 frames)
  // Where its index 1 lies on the disc, counted from track 1's index 1,
  // as the metadata tells it (which records no gap between sessions).
  std::uint64_t discFrame = 0;
  // Where the user data of a 2048-byte sector lies in each frame; 0 for a
  // track that holds none (audio, mode 2 form 2).
  std::uint32_t dataOffset = 0;
  // For a data track of raw sectors: the disc address (from 0 at 00:02:00)
  // its first sector's header gives, which tells where a track of a
  // later session begins; -1 when it has none or it was not read.
  std::int64_t headerAddress = -1;

  bool IsData() const { return dataOffset != 0 || type == "MODE1" || type == "MODE2_FORM1"; }
  // Its index 1 among the CHD's frames.
  std::uint64_t FirstDataFrame() const { return chdFrame + (pregapHeld ? pregap : 0); }
  std::uint32_t DataFrames() const { return pregapHeld ? frames - pregap : frames; }
};

// Whether metadata describes a CD (any track metadata, GD-ROM's too).
bool HoldsCdTracks(const std::vector<ChdMetadata>& metadata);

// The tracks of metadata, numbered from 1 in order, at most maxTracks;
// the failure in plain words ("a GD-ROM CHD") when they cannot be read.
// frameLimit is how many frames the CHD holds: the tracks must lie within it.
Failure ReadChdTracks(const std::vector<ChdMetadata>& metadata, std::uint64_t frameLimit, int maxTracks,
                      std::vector<ChdTrack>& tracks);

// Reads the header of track's raw sectors in frames (the CHD's data): sets
// dataOffset by the mode of its 17th sector (where a disc's first volume
// descriptor is), when that has the sync of a raw sector, and
// headerAddress by its first sector's minute, second and frame.
void ReadRawHeaders(const ByteSource& frames, ChdTrack& track);

// The 2048-byte sectors of track in frames, the CHD's data: each frame a
// raw sector and its subcode.
class ChdTrackSource : public RawSectorSource {
 public:
  ChdTrackSource(std::shared_ptr<const ByteSource> frames, const ChdTrack& track);
};

}  // namespace quennet
