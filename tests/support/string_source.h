// Bytes held in a string as a ByteSource, for tests of what reads images.
#pragma once

#include <cstring>
#include <string>

#include "media/byte_source.h"

namespace quennet::testing {

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  std::uint64_t Size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace quennet::testing
