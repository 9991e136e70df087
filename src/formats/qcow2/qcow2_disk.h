// The virtual disk of a qcow2 image: each cluster found through the L1
// table (held in memory) and an L2 table (read through a small cache), and
// read from the file, inflated, taken from the backing disk or zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/qcow2/cache_sizes.h"
#include "formats/qcow2/inflated_clusters.h"
#include "formats/qcow2/l2_cache.h"
#include "formats/qcow2/qcow2_header.h"
#include "media/byte_source.h"
#include "media/memory_budget.h"

namespace quennet::qcow2 {

class Qcow2Disk : public ByteSource {
 public:
  // The disk header describes in file, l1 its L1 table (one entry, as a
  // number, for each L2 table the disk size needs); backing (may be null)
  // the backing disk, read where this image holds nothing: past its end
  // such parts read as zeros. caches: what it keeps between reads, its
  // inflated clusters within budget (when not null).
  Qcow2Disk(std::shared_ptr<const ByteSource> file, std::shared_ptr<const ByteSource> backing, const Header& header,
            std::vector<std::uint64_t> l1, const CacheSizes& caches, std::shared_ptr<MemoryBudget> budget = nullptr);

  // False when any byte lies past Size() or a cluster cannot be read: its
  // L2 table or data lies outside the file or at an offset that is not a
  // cluster's, its compressed data does not inflate to one cluster, a
  // version 2 image marks it as zeros (which only version 3 may), or the
  // backing disk fails. Keeps no state but its caches: safe from several
  // threads.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }

 private:
  enum class Place { kZeros, kBacking, kFile, kCompressed };
  // Where a cluster's bytes come from: at is its offset in the file (kFile)
  // or its L2 entry (kCompressed).
  struct Cluster {
    Place place;
    std::uint64_t at;
  };
  // Bytes of the disk read together: clusters one after another in the
  // file, or all zeros, or all from the backing disk.
  struct Run {
    Place place = Place::kZeros;
    std::uint64_t offset = 0;  // on the disk
    std::uint64_t host = 0;    // in the file, for kFile
    unsigned char* out = nullptr;
    std::size_t bytes = 0;
  };

  bool Locate(std::uint64_t cluster, Cluster& where) const;
  bool ReadRun(const Run& run) const;
  bool ReadCompressed(std::uint64_t l2Entry, std::size_t within, unsigned char* out, std::size_t size) const;
  bool ReadBacking(std::uint64_t offset, unsigned char* out, std::size_t size) const;
  Place Unallocated() const { return backing_ ? Place::kBacking : Place::kZeros; }

  std::shared_ptr<const ByteSource> file_;
  std::shared_ptr<const ByteSource> backing_;
  std::uint64_t fileSize_;
  std::uint64_t backingSize_;
  std::uint64_t size_;
  std::uint32_t clusterBits_;
  std::uint64_t clusterBytes_;
  bool zeroFlag_;  // version 3: an L2 entry's bit 0 says the cluster reads as zeros
  std::vector<std::uint64_t> l1_;
  L2Cache l2_;
  InflatedClusters inflated_;
};

}  // namespace quennet::qcow2
