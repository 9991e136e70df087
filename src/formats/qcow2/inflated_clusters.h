// The last few compressed clusters of a qcow2 disk that were inflated,
// by their L2 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quennet::qcow2 {

class InflatedClusters {
 public:
  // Keeps up to count clusters (0: none).
  explicit InflatedClusters(std::size_t count) : kept_(count) {}

  // The cluster of the compressed L2 entry, when kept; else null. Safe
  // from several threads: what is kept is held under a mutex, and a
  // cluster found stays whole while the caller holds it.
  std::shared_ptr<const unsigned char[]> Find(std::uint64_t l2Entry) const;
  // Keeps cluster as that of l2Entry, in place of the one least recently found or kept.
  void Keep(std::uint64_t l2Entry, std::shared_ptr<const unsigned char[]> cluster) const;

 private:
  struct Kept {
    std::uint64_t l2Entry = 0;  // 0 while unused: a compressed entry has bit 62 set
    std::uint64_t lastUse = 0;
    std::shared_ptr<const unsigned char[]> cluster;
  };

  mutable std::mutex mutex_;
  mutable std::vector<Kept> kept_;
  mutable std::uint64_t useCount_ = 0;
};

}  // namespace quennet::qcow2
