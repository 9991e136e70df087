#include "formats/vhd/vhd_block_disk.h"

#include <algorithm>
#include <cstring>

namespace quennet {
namespace {

// Whether a bitmap holds sector: the first sector is the high bit of the
// first byte.
bool Held(const unsigned char* bitmap, std::uint64_t sector) {
  return (bitmap[sector / 8] & (0x80u >> (sector % 8))) != 0;
}

}  // namespace

std::uint64_t VhdBitmapBytes(std::uint32_t blockSize) {
  const std::uint64_t bytes = (std::uint64_t{blockSize} / kVhdSectorBytes + 7) / 8;
  return (bytes + kVhdSectorBytes - 1) / kVhdSectorBytes * kVhdSectorBytes;
}

VhdBlockDisk::VhdBlockDisk(std::shared_ptr<const ByteSource> file, std::vector<std::uint32_t> blockSectors,
                           std::uint32_t blockSize, std::uint64_t size, std::shared_ptr<const ByteSource> parent)
    : file_(std::move(file)),
      blockSectors_(std::move(blockSectors)),
      blockSize_(blockSize),
      bitmapBytes_(VhdBitmapBytes(blockSize)),
      size_(size),
      parent_(std::move(parent)),
      states_(std::make_unique<std::atomic<std::uint8_t>[]>(blockSectors_.size())) {}

std::uint32_t VhdBlockDisk::BytesInDisk(std::uint64_t block) const {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize_, size_ - block * blockSize_));
}

bool VhdBlockDisk::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > size_ || size_ - offset < size) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::uint64_t block = offset / blockSize_;
    const auto within = static_cast<std::uint32_t>(offset % blockSize_);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize_ - within));
    if (!ReadInBlock(block, within, out, piece)) return false;
    out += piece;
    offset += piece;
    size -= piece;
  }
  return true;
}

bool VhdBlockDisk::ReadInBlock(std::uint64_t block, std::uint32_t within, unsigned char* out, std::size_t size) const {
  if (blockSectors_[block] == kVhdUnallocated) return ReadElsewhere(block * blockSize_ + within, out, size);
  switch (StateOf(block)) {
    case kAllHeld:
      return file_->ReadAt(std::uint64_t{blockSectors_[block]} * kVhdSectorBytes + bitmapBytes_ + within, out, size);
    case kNoneHeld: return ReadElsewhere(block * blockSize_ + within, out, size);
    case kSomeHeld: return ReadBySectors(block, within, out, size);
    default: return false;
  }
}

bool VhdBlockDisk::ReadElsewhere(std::uint64_t offset, unsigned char* out, std::size_t size) const {
  if (parent_ != nullptr) return parent_->ReadAt(offset, out, size);
  std::memset(out, 0, size);
  return true;
}

VhdBlockDisk::BitmapState VhdBlockDisk::StateOf(std::uint64_t block) const {
  const auto known = static_cast<BitmapState>(states_[block].load(std::memory_order_relaxed));
  if (known != kUnread) return known;
  // Only the sectors within the disk count: the last block may reach past it.
  const std::uint64_t sectors = (std::uint64_t{BytesInDisk(block)} + kVhdSectorBytes - 1) / kVhdSectorBytes;
  std::vector<unsigned char> bitmap(static_cast<std::size_t>((sectors + 7) / 8));
  if (!file_->ReadAt(std::uint64_t{blockSectors_[block]} * kVhdSectorBytes, bitmap.data(), bitmap.size())) {
    return kUnread;
  }
  std::uint64_t held = 0;
  for (std::uint64_t s = 0; s < sectors; ++s) held += Held(bitmap.data(), s);
  const BitmapState state = held == sectors ? kAllHeld : held == 0 ? kNoneHeld : kSomeHeld;
  // Every thread that reads the bitmap finds the same state.
  states_[block].store(state, std::memory_order_relaxed);
  return state;
}

bool VhdBlockDisk::ReadBySectors(std::uint64_t block, std::uint32_t within, unsigned char* out,
                                 std::size_t size) const {
  const std::uint64_t first = within / kVhdSectorBytes;
  const std::uint64_t last = (within + size - 1) / kVhdSectorBytes;
  // The bitmap's bytes from the first sector's to the last one's.
  const std::uint64_t firstByte = first / 8;
  std::vector<unsigned char> bits(static_cast<std::size_t>(last / 8 - firstByte + 1));
  const std::uint64_t bitmapAt = std::uint64_t{blockSectors_[block]} * kVhdSectorBytes;
  if (!file_->ReadAt(bitmapAt + firstByte, bits.data(), bits.size())) return false;
  const auto held = [&](std::uint64_t sector) { return Held(bits.data(), sector - firstByte * 8); };
  const std::uint64_t end = std::uint64_t{within} + size;
  for (std::uint64_t s = first; s <= last;) {
    // A run of sectors all held or all not.
    const bool inFile = held(s);
    std::uint64_t next = s + 1;
    while (next <= last && held(next) == inFile) ++next;
    const std::uint64_t from = std::max<std::uint64_t>(within, s * kVhdSectorBytes);
    const std::uint64_t to = std::min(end, next * kVhdSectorBytes);
    unsigned char* at = out + (from - within);
    const auto piece = static_cast<std::size_t>(to - from);
    if (inFile ? !file_->ReadAt(bitmapAt + bitmapBytes_ + from, at, piece)
               : !ReadElsewhere(block * blockSize_ + from, at, piece)) {
      return false;
    }
    s = next;
  }
  return true;
}

}  // namespace quennet
