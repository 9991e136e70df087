// The last few compressed clusters of a qcow2 disk that were inflated,
// by their L2 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/memory_budget.h"

namespace quennet::qcow2 {

class InflatedClusters {
 public:
  // Keeps up to count clusters (0: none), as far as budget (when not null)
  // has room for them.
  explicit InflatedClusters(std::size_t count, std::shared_ptr<MemoryBudget> budget = nullptr)
      : kept_(count), budget_(std::move(budget)) {}

  // The cluster of the compressed L2 entry, when kept; else null. Safe
  // from several threads: what is kept is held under a mutex, and a
  // cluster found stays whole while the caller holds it.
  std::shared_ptr<const unsigned char[]> Find(std::uint64_t l2Entry) const;
  // Keeps cluster (of bytes bytes) as that of l2Entry, in place of the one
  // least recently found or kept; not at all when the budget has no room.
  void Keep(std::uint64_t l2Entry, std::shared_ptr<const unsigned char[]> cluster, std::size_t bytes) const;

 private:
  struct Kept {
    std::uint64_t l2Entry = 0;  // 0 while unused: a compressed entry has bit 62 set
    std::uint64_t lastUse = 0;
    std::shared_ptr<const unsigned char[]> cluster;
    BudgetShare share;  // what cluster holds of the budget
  };

  mutable std::mutex mutex_;
  mutable std::vector<Kept> kept_;
  mutable std::uint64_t useCount_ = 0;
  std::shared_ptr<MemoryBudget> budget_;
};

}  // namespace quennet::qcow2
