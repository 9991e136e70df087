#include "formats/qcow2/l2_cache.h"

#include <algorithm>
#include <cstring>

#include "media/byte_order.h"

namespace quennet::qcow2 {

L2Cache::L2Cache(std::shared_ptr<const ByteSource> file, std::size_t tableBytes, std::size_t slices)
    : file_(std::move(file)), sliceEntries_(std::min(tableBytes, kL2SliceBytes) / 8), slices_(slices) {}

bool L2Cache::Entry(std::uint64_t tableOffset, std::size_t index, std::uint64_t& entry) const {
  if (slices_.empty()) {
    unsigned char bytes[8];
    if (!file_->ReadAt(tableOffset + std::uint64_t{index} * 8, bytes, sizeof bytes)) return false;
    entry = Be64(bytes);
    return true;
  }
  const std::uint64_t at = tableOffset + std::uint64_t{index / sliceEntries_} * sliceEntries_ * 8;
  const std::size_t within = index % sliceEntries_;
  {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slices_.size(); ++i) {
      if (slices_[i].at == at) {
        slices_[i].lastUse = ++useCount_;
        entry = slices_[i].entries[within];
        return true;
      }
    }
  }
  // Read outside the lock, so that other threads' look-ups need not wait
  // for the file. Two threads may both read a slice that neither found:
  // that costs a read, never a wrong entry.
  auto read = std::make_unique_for_overwrite<std::uint64_t[]>(sliceEntries_);
  if (!file_->ReadAt(at, read.get(), sliceEntries_ * 8)) return false;
  for (std::size_t i = 0; i < sliceEntries_; ++i) {
    unsigned char bytes[8];
    std::memcpy(bytes, &read[i], sizeof bytes);
    read[i] = Be64(bytes);
  }
  entry = read[within];
  // The slice dropped is freed (with read) once the lock is let go.
  const std::lock_guard lock(mutex_);
  for (const Slice& slice : slices_) {
    if (slice.at == at) return true;  // another thread kept it meanwhile
  }
  const auto oldest = std::min_element(slices_.begin(), slices_.end(),
                                       [](const Slice& a, const Slice& b) { return a.lastUse < b.lastUse; });
  oldest->at = at;
  oldest->lastUse = ++useCount_;
  oldest->entries.swap(read);
  return true;
}

}  // namespace quennet::qcow2
