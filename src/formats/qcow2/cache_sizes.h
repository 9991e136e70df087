// What a qcow2 disk keeps in memory between reads, beside its L1 table.
#pragma once

#include <cstddef>

namespace quennet::qcow2 {

// Slices of L2 tables: with 64 KiB clusters, each maps 32 MiB of the disk.
inline constexpr std::size_t kCachedL2Slices = 16;
// Compressed clusters, inflated: a walk reads the directories one cluster
// holds one after another, and inflating a cluster costs far more than
// reading it.
inline constexpr std::size_t kCachedInflatedClusters = 4;

struct CacheSizes {
  std::size_t l2Slices = kCachedL2Slices;                  // 0: each look-up reads its one entry from the file
  std::size_t inflatedClusters = kCachedInflatedClusters;  // 0: each read inflates its clusters
};

}  // namespace quennet::qcow2
