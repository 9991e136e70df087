#include "formats/fat/fat_table.h"

#include <algorithm>
#include <cstring>

#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};

// Where cluster's search begins in a table of mask + 1 slots.
std::size_t SlotOf(std::uint32_t cluster, std::size_t mask) {
  return static_cast<std::size_t>((std::uint64_t{cluster} * 0x9E3779B97F4A7C15u) >> 32) & mask;
}

}  // namespace

FatTable::FatTable(std::shared_ptr<const ByteSource> source, std::uint64_t offset, int fatBits,
                   std::uint32_t clusterCount, const FatLimits& limits)
    : source_(std::move(source)),
      offset_(offset),
      fatBits_(fatBits),
      clusterCount_(clusterCount),
      // Two bytes more, that a FAT12 entry may be read as a word.
      bytes_((std::uint64_t{clusterCount} + 2) * static_cast<std::uint64_t>(fatBits) / 8 + 2),
      // Whole entries in every block: a multiple of 4 bytes.
      blockBytes_(std::max<std::size_t>(limits.blockBytes / 4 * 4, 4)) {
  const std::uint64_t blocks = (bytes_ + blockBytes_ - 1) / blockBytes_;
  const std::size_t slots =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(limits.cacheBytes / blockBytes_, 1, blocks));
  data_.resize(slots * blockBytes_);
  slotBlock_.assign(slots, kNoBlock);
}

bool FatTable::Load() {
  for (std::uint64_t block = 0; block < slotBlock_.size(); ++block) {
    if (Block(block) == nullptr) return false;
  }
  return true;
}

const unsigned char* FatTable::Block(std::uint64_t block) {
  const std::size_t slot = static_cast<std::size_t>(block % slotBlock_.size());
  unsigned char* data = data_.data() + slot * blockBytes_;
  if (slotBlock_[slot] == block) return data;
  slotBlock_[slot] = kNoBlock;
  const std::uint64_t start = block * blockBytes_;
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes_, bytes_ - start));
  // The FAT ends within the file but for the two bytes past its end.
  const std::uint64_t fileSize = source_->Size();
  const std::uint64_t at = offset_ + start;
  const std::size_t inFile =
      at >= fileSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - at));
  std::memset(data + inFile, 0, blockBytes_ - inFile);
  if (inFile > 0 && !source_->ReadAt(at, data, inFile)) return nullptr;
  slotBlock_[slot] = block;
  return data;
}

bool FatTable::ByteAt(std::uint64_t offset, unsigned char& byte) {
  const unsigned char* data = Block(offset / blockBytes_);
  if (data == nullptr) return false;
  byte = data[offset % blockBytes_];
  return true;
}

bool FatTable::Entry(std::uint32_t cluster, std::uint32_t& value) {
  switch (fatBits_) {
    case 12: {
      // An entry may straddle two blocks.
      const std::uint64_t at = std::uint64_t{cluster} + cluster / 2;
      unsigned char low = 0, high = 0;
      if (!ByteAt(at, low) || !ByteAt(at + 1, high)) return false;
      const std::uint32_t v = low | std::uint32_t{high} << 8;
      value = (cluster & 1) ? v >> 4 : v & 0xFFF;
      return true;
    }
    case 16: {
      const std::uint64_t at = std::uint64_t{cluster} * 2;
      const unsigned char* data = Block(at / blockBytes_);
      if (data == nullptr) return false;
      value = Le16(data + at % blockBytes_);
      return true;
    }
    default: {
      const std::uint64_t at = std::uint64_t{cluster} * 4;
      const unsigned char* data = Block(at / blockBytes_);
      if (data == nullptr) return false;
      value = Le32(data + at % blockBytes_) & 0x0FFFFFFF;
      return true;
    }
  }
}

bool FatTable::CountFree(std::uint64_t& free) {
  free = 0;
  const std::uint64_t end = std::uint64_t{clusterCount_} + 2;
  if (fatBits_ == 12) {
    for (std::uint32_t c = 2; c < end; ++c) {
      std::uint32_t value = 0;
      if (!Entry(c, value)) return false;
      free += value == 0;
    }
    return true;
  }
  // Block by block: entries never straddle two.
  const std::size_t entryBytes = static_cast<std::size_t>(fatBits_ / 8);
  const std::uint64_t perBlock = blockBytes_ / entryBytes;
  for (std::uint64_t first = 0; first < end; first += perBlock) {
    const unsigned char* data = Block(first * entryBytes / blockBytes_);
    if (data == nullptr) return false;
    const std::uint64_t from = std::max<std::uint64_t>(first, 2);
    const std::uint64_t to = std::min(first + perBlock, end);
    for (std::uint64_t c = from; c < to; ++c) {
      const unsigned char* e = data + (c - first) * entryBytes;
      free += (entryBytes == 2 ? Le16(e) : Le32(e) & 0x0FFFFFFF) == 0;
    }
  }
  return true;
}

ClusterSet::Added ClusterSet::Add(std::uint32_t cluster) {
  if (slots_.empty()) slots_.assign(64, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = SlotOf(cluster, mask);; i = (i + 1) & mask) {
    if (slots_[i] == cluster) return Added::kAlready;
    if (slots_[i] == 0) {
      if (count_ >= maxCount_) return Added::kFull;
      slots_[i] = cluster;
      if (++count_ * 2 > slots_.size()) Grow();
      return Added::kNew;
    }
  }
}

void ClusterSet::Grow() {
  std::vector<std::uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint32_t cluster : old) {
    if (cluster == 0) continue;
    std::size_t i = SlotOf(cluster, mask);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = cluster;
  }
}

}  // namespace quennet
