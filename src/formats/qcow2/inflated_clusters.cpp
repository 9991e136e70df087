#include "formats/qcow2/inflated_clusters.h"

#include <algorithm>

namespace quennet::qcow2 {

std::shared_ptr<const unsigned char[]> InflatedClusters::Find(std::uint64_t l2Entry) const {
  const std::lock_guard lock(mutex_);
  for (Kept& kept : kept_) {
    if (kept.l2Entry == l2Entry) {
      kept.lastUse = ++useCount_;
      return kept.cluster;
    }
  }
  return nullptr;
}

void InflatedClusters::Keep(std::uint64_t l2Entry, std::shared_ptr<const unsigned char[]> cluster) const {
  if (kept_.empty()) return;
  // The cluster dropped is freed (with cluster) once the lock is let go.
  const std::lock_guard lock(mutex_);
  for (const Kept& kept : kept_) {
    if (kept.l2Entry == l2Entry) return;  // another thread kept it meanwhile
  }
  const auto oldest =
      std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
  oldest->l2Entry = l2Entry;
  oldest->lastUse = ++useCount_;
  oldest->cluster.swap(cluster);
}

}  // namespace quennet::qcow2
