#include "formats/cdrom/disc_track.h"

#include <limits>

#include "formats/cdrom/raw_sectors.h"
#include "media/byte_window.h"

namespace quennet {
namespace {

// The bytes of base from offset on, at most size of them.
class BoundedWindow : public ByteSource {
 public:
  BoundedWindow(std::shared_ptr<const ByteSource> base, std::uint64_t offset, std::uint64_t size)
      : base_(std::move(base)), offset_(offset) {
    const std::uint64_t all = base_->Size();
    size_ = offset < all ? std::min(all - offset, size) : 0;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > size_ || size_ - offset < size) return false;
    return base_->ReadAt(offset_ + offset, buffer, size);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<const ByteSource> base_;
  std::uint64_t offset_;
  std::uint64_t size_ = 0;
};

constexpr std::uint64_t kDescriptorSector = 16;

}  // namespace

std::size_t VolumeTrack(const std::vector<DiscTrack>& tracks) {
  std::size_t chosen = tracks.size();
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].data && (chosen == tracks.size() || tracks[i].session > tracks[chosen].session)) chosen = i;
  }
  return chosen;
}

std::shared_ptr<const ByteSource> TrackSectors(std::shared_ptr<const ByteSource> file, const DiscTrack& track) {
  if (!track.data) return nullptr;
  const std::uint64_t sectors = track.sectors != 0 ? track.sectors : std::numeric_limits<std::uint64_t>::max();
  if (track.sectorBytes == kCdSectorBytes) {
    if (track.sectors == 0) {
      if (track.fileStart == 0) return file;
      return std::make_shared<ByteWindow>(std::move(file), track.fileStart);
    }
    if (sectors > std::numeric_limits<std::uint64_t>::max() / kCdSectorBytes) return nullptr;
    return std::make_shared<BoundedWindow>(std::move(file), track.fileStart, sectors * kCdSectorBytes);
  }
  if (track.sectorBytes != kRawSectorBytes && track.sectorBytes != kRawSectorBytes + 96) return nullptr;
  // The sectors' own headers tell their mode best; the descriptor's word
  // stands when they are not those of a disc.
  const std::uint32_t offset = RawDataOffset(*file, track.fileStart, track.sectorBytes);
  const std::uint32_t dataOffset = offset != 0 ? offset : track.dataOffset;
  if (dataOffset == 0) return nullptr;
  return std::make_shared<RawSectorSource>(std::move(file), track.fileStart, dataOffset, kRawSectorsPerRead,
                                           track.sectorBytes, sectors);
}

std::int64_t HeaderAddress(const ByteSource& file, const DiscTrack& track) {
  if (track.sectorBytes < kRawSectorBytes) return -1;
  const std::uint64_t at = track.fileStart + kDescriptorSector * track.sectorBytes;
  if (at < track.fileStart) return -1;
  const std::int64_t address = RawSectorAddress(file, at);
  return address < static_cast<std::int64_t>(kDescriptorSector)
             ? -1
             : address - static_cast<std::int64_t>(kDescriptorSector);
}

}  // namespace quennet
