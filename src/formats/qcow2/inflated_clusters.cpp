#include "formats/qcow2/inflated_clusters.h"

#include <algorithm>
#include <utility>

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

void InflatedClusters::Keep(std::uint64_t l2Entry, std::shared_ptr<const unsigned char[]> cluster,
                            std::size_t bytes) const {
  if (kept_.empty()) return;
  BudgetShare share;
  // The cluster dropped is freed (with cluster) once the lock is let go.
  const std::lock_guard lock(mutex_);
  for (const Kept& kept : kept_) {
    if (kept.l2Entry == l2Entry) return;  // another thread kept it meanwhile
  }
  const auto oldest =
      std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
  // The one dropped gives its share back first; without room for the new
  // one, its place stays empty.
  oldest->share.Keep(0);
  share = BudgetShare(budget_, bytes);
  if (share.Bytes() < bytes) {
    oldest->l2Entry = 0;
    cluster = std::exchange(oldest->cluster, nullptr);
    return;
  }
  oldest->l2Entry = l2Entry;
  oldest->lastUse = ++useCount_;
  oldest->cluster.swap(cluster);
  oldest->share = std::move(share);
}

}  // namespace quennet::qcow2
