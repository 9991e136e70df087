// A track of a disc image, as the descriptors of rips tell it (cue
// sheets, CloneCD, Alcohol and Nero images, CHD track lists): where its
// sectors lie in their file, and where the track lies on the disc. A data
// track that is not the disc's first (the data of a CD-Extra disc, or a
// multi-session disc's last session) holds a volume whose addresses count
// from the start of the disc; DiscSectors puts the track's sectors at
// those addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"

namespace quennet {

// A disc holds at most 99 tracks.
inline constexpr int kMaxDiscTracks = 99;

struct DiscTrack {
  int number = 1;
  int session = 1;
  bool data = false;              // of mode 1 or 2, not audio
  std::uint32_t sectorBytes = 0;  // what a sector takes in the file: 2048, 2352, or 2448 with subcode
  std::uint32_t dataOffset = 0;   // where the 2048 bytes of user data begin in it: 0, 16 or 24
  std::uint64_t fileStart = 0;    // byte offset in the file of the track's first sector (INDEX 01)
  std::uint64_t sectors = 0;      // how many; 0 when the track runs to the file's end
  std::int64_t discAddress = -1;  // the sector number of its first sector on the disc; -1 unknown
};

// Which of tracks (in disc order) holds the disc's volume: the first data
// track of the last session that holds one, as a drive reads a
// multi-session disc (each session's volume takes in the earlier ones', so
// the last is the disc's). tracks.size() when none is of data.
std::size_t VolumeTrack(const std::vector<DiscTrack>& tracks);

// The 2048-byte sectors of track's user data in file: raw sectors read
// through their user data (the sectors' own headers tell mode 1 from mode
// 2 form 1, track.dataOffset standing where they do not), cooked ones as
// they lie. Null when the track holds no 2048 bytes a sector (audio, mode
// 2 form 2, an unknown size).
std::shared_ptr<const ByteSource> TrackSectors(std::shared_ptr<const ByteSource> file, const DiscTrack& track);

// The disc address the raw sectors of track give in their headers (that of
// sector 16, where a volume's descriptors begin, less 16): -1 for a track
// of cooked sectors, or when the headers say nothing.
std::int64_t HeaderAddress(const ByteSource& file, const DiscTrack& track);

// The sectors of a track at their disc addresses: the bytes of track from
// byte address * 2048 on; those before it are not on the track, and no
// read of them succeeds.
class DiscSectors : public ByteSource {
 public:
  DiscSectors(std::shared_ptr<const ByteSource> track, std::uint32_t address)
      : track_(std::move(track)), before_(std::uint64_t{address} * 2048) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    return offset >= before_ && track_->ReadAt(offset - before_, buffer, size);
  }
  std::uint64_t Size() const override { return before_ + track_->Size(); }

 private:
  std::shared_ptr<const ByteSource> track_;
  std::uint64_t before_;
};

}  // namespace quennet
