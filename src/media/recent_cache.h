// The few values looked up most recently, by number, shared between the
// threads that read one disk: a sparse VMDK's grain tables, its inflated
// grains.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quennet {

template <typename Value>
class RecentCache {
 public:
  // Holds at most capacity values (at least one).
  explicit RecentCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // The value kept for key, or null.
  std::shared_ptr<const Value> Find(std::uint64_t key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(slots_.begin(), slots_.end(), [key](const auto& s) { return s.first == key; });
    if (it == slots_.end()) return nullptr;
    // Most recent last: the first slot is the one to give up.
    std::rotate(it, it + 1, slots_.end());
    return slots_.back().second;
  }

  // Keeps value for key in place of the value looked up least recently.
  void Keep(std::uint64_t key, std::shared_ptr<const Value> value) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Two threads may both have missed key and made it.
    const auto it = std::find_if(slots_.begin(), slots_.end(), [key](const auto& s) { return s.first == key; });
    if (it != slots_.end()) slots_.erase(it);
    if (slots_.size() == capacity_) slots_.erase(slots_.begin());
    slots_.emplace_back(key, std::move(value));
  }

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::uint64_t, std::shared_ptr<const Value>>> slots_;
};

}  // namespace quennet
