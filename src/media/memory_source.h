// Bytes held in memory as a source: the disk a compressed image (.gz,
// .imz) inflates to.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "media/byte_source.h"
#include "media/memory_budget.h"

namespace quennet {

class MemorySource : public ByteSource {
 public:
  // share: the part of the run's budget the bytes hold, given back with them.
  explicit MemorySource(std::vector<unsigned char> bytes, BudgetShare share = {})
      : bytes_(std::move(bytes)), share_(std::move(share)) {}

  // The bytes never change after construction: safe from several threads.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  std::uint64_t Size() const override { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
  BudgetShare share_;
};

}  // namespace quennet
