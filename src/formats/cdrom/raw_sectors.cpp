#include "formats/cdrom/raw_sectors.h"

#include <algorithm>
#include <cstring>

namespace quennet {
namespace {

// Raw sector 16 is where an ISO 9660 disc keeps its first volume descriptor.
constexpr std::uint64_t kDescriptorSector = 16;
constexpr unsigned char kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kModeByte = 15;
constexpr std::size_t kSubmodeByte = 18;  // mode 2: the subheader's submode
constexpr unsigned char kForm2 = 0x20;

}  // namespace

RawSectorSource::RawSectorSource(std::shared_ptr<const ByteSource> base, std::uint64_t start, std::uint32_t dataOffset,
                                 std::uint32_t sectorsPerRead, std::uint32_t stride, std::uint64_t sectors)
    : base_(std::move(base)),
      start_(start),
      dataOffset_(dataOffset),
      sectorsPerRead_(std::max(sectorsPerRead, 1u)),
      stride_(std::max(stride, kRawSectorBytes)) {
  const std::uint64_t baseSize = base_->Size();
  if (dataOffset_ > kRawSectorBytes - kCdSectorBytes || start_ > baseSize) return;
  size_ = std::min((baseSize - start_) / stride_, sectors) * kCdSectorBytes;
}

bool RawSectorSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > size_ || size_ - offset < size) return false;
  if (size == 0) return true;
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint64_t sector = offset / kCdSectorBytes;
  std::uint32_t within = static_cast<std::uint32_t>(offset % kCdSectorBytes);
  // Within one sector the user data is read straight into buffer.
  if (within + size <= kCdSectorBytes) {
    return base_->ReadAt(start_ + sector * stride_ + dataOffset_ + within, out, size);
  }
  const std::uint64_t last = (offset + size - 1) / kCdSectorBytes;
  const std::size_t scratchSectors =
      static_cast<std::size_t>(std::min<std::uint64_t>(last - sector + 1, sectorsPerRead_));
  const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(scratchSectors * stride_);
  while (size > 0) {
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(last - sector + 1, scratchSectors));
    // From the first sector's user data to the end of the last one's.
    const std::size_t runBytes = (run - 1) * stride_ + kCdSectorBytes;
    if (!base_->ReadAt(start_ + sector * stride_ + dataOffset_, scratch.get(), runBytes)) return false;
    for (std::size_t i = 0; i < run; ++i) {
      const std::size_t piece = std::min<std::size_t>(kCdSectorBytes - within, size);
      std::memcpy(out, scratch.get() + i * stride_ + within, piece);
      out += piece;
      size -= piece;
      within = 0;
    }
    sector += run;
  }
  return true;
}

std::uint32_t RawDataOffset(const ByteSource& base, std::uint64_t start, std::uint32_t stride) {
  const std::uint64_t size = base.Size();
  stride = std::max(stride, kRawSectorBytes);
  if (start > size || (size - start) / stride <= kDescriptorSector) return 0;
  unsigned char head[24];  // sync, header and (mode 2) subheader
  if (!base.ReadAt(start + kDescriptorSector * stride, head, sizeof head)) return 0;
  if (std::memcmp(head, kSync, sizeof kSync) != 0) return 0;
  switch (head[kModeByte]) {
    case 1: return 16;
    case 2: return (head[kSubmodeByte] & kForm2) != 0 ? 0 : 24;
    default: return 0;
  }
}

std::int64_t RawSectorAddress(const ByteSource& base, std::uint64_t at) {
  unsigned char head[16];
  if (at > base.Size() || base.Size() - at < kRawSectorBytes || !base.ReadAt(at, head, sizeof head)) return -1;
  if (std::memcmp(head, kSync, sizeof kSync) != 0) return -1;
  std::int64_t fields[3];
  for (int i = 0; i < 3; ++i) {
    const unsigned char b = head[12 + i];
    if ((b >> 4) > 9 || (b & 15) > 9) return -1;
    fields[i] = (b >> 4) * 10 + (b & 15);
  }
  if (fields[1] >= 60 || fields[2] >= 75) return -1;
  const std::int64_t address = (fields[0] * 60 + fields[1]) * 75 + fields[2] - 150;
  return address < 0 ? -1 : address;
}

}  // namespace quennet
