// The bytes of another source from an offset on: a partition of a disk,
// an entry stored in an archive.
#pragma once

#include <memory>

#include "media/byte_source.h"

namespace quennet {

class ByteWindow : public ByteSource {
 public:
  // The bytes of base from offset to its end (none when offset is past it).
  ByteWindow(std::shared_ptr<const ByteSource> base, std::uint64_t offset)
      : base_(std::move(base)), offset_(offset), size_(offset < base_->Size() ? base_->Size() - offset : 0) {}
  // At most size of them (an entry of an archive, read where it lies).
  ByteWindow(std::shared_ptr<const ByteSource> base, std::uint64_t offset, std::uint64_t size)
      : ByteWindow(std::move(base), offset) {
    if (size < size_) size_ = size;
  }

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > size_ || size_ - offset < size) return false;
    return base_->ReadAt(offset_ + offset, buffer, size);
  }
  std::uint64_t Size() const override { return size_; }
  std::uint64_t Offset() const { return offset_; }

 private:
  std::shared_ptr<const ByteSource> base_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

}  // namespace quennet
