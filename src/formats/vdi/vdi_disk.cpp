#include "formats/vdi/vdi_disk.h"

#include <algorithm>
#include <cstring>

namespace quennet {

VdiDisk::VdiDisk(std::shared_ptr<const ByteSource> file, std::vector<std::uint32_t> blocks, std::uint32_t blockSize,
                 std::uint64_t dataAt, std::uint64_t size)
    : file_(std::move(file)), blocks_(std::move(blocks)), blockSize_(blockSize), dataAt_(dataAt), size_(size) {}

bool VdiDisk::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > size_ || size_ - offset < size) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::uint64_t block = offset / blockSize_;
    const std::uint64_t within = offset % blockSize_;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize_ - within));
    const std::uint32_t entry = blocks_[block];
    if (entry == kVdiBlockFree || entry == kVdiBlockZero) {
      std::memset(out, 0, piece);
    } else if (!file_->ReadAt(dataAt_ + std::uint64_t{entry} * blockSize_ + within, out, piece)) {
      return false;
    }
    out += piece;
    offset += piece;
    size -= piece;
  }
  return true;
}

}  // namespace quennet
