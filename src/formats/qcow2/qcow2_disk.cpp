#include "formats/qcow2/qcow2_disk.h"

#include <algorithm>
#include <cstring>

#include "formats/qcow2/compressed_cluster.h"

namespace quennet::qcow2 {
namespace {

constexpr std::uint64_t kOffsetBits = 0x00FF'FFFF'FFFF'FE00;  // bits 9 to 55 of an L1 or L2 entry
constexpr std::uint64_t kCompressed = std::uint64_t{1} << 62;
constexpr std::uint64_t kReadsZeros = 1;

}  // namespace

Qcow2Disk::Qcow2Disk(std::shared_ptr<const ByteSource> file, std::shared_ptr<const ByteSource> backing,
                     const Header& header, std::vector<std::uint64_t> l1, const CacheSizes& caches,
                     std::shared_ptr<MemoryBudget> budget)
    : file_(std::move(file)),
      backing_(std::move(backing)),
      fileSize_(file_->Size()),
      backingSize_(backing_ ? backing_->Size() : 0),
      size_(header.size),
      clusterBits_(header.clusterBits),
      clusterBytes_(std::uint64_t{1} << header.clusterBits),
      zeroFlag_(header.version >= 3),
      l1_(std::move(l1)),
      l2_(file_, static_cast<std::size_t>(clusterBytes_), caches.l2Slices),
      inflated_(caches.inflatedClusters, std::move(budget)) {}

bool Qcow2Disk::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > size_ || size_ - offset < size) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  Run run;
  while (size > 0) {
    const std::size_t within = static_cast<std::size_t>(offset & (clusterBytes_ - 1));
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(clusterBytes_ - within, size));
    Cluster cluster;
    if (!Locate(offset >> clusterBits_, cluster)) return false;
    if (cluster.place == Place::kCompressed) {
      if (!ReadRun(run) || !ReadCompressed(cluster.at, within, out, piece)) return false;
      run.bytes = 0;
    } else if (run.bytes > 0 && run.place == cluster.place &&
               (cluster.place != Place::kFile || run.host + run.bytes == cluster.at + within)) {
      run.bytes += piece;
    } else {
      if (!ReadRun(run)) return false;
      run = {cluster.place, offset, cluster.at + within, out, piece};
    }
    offset += piece;
    out += piece;
    size -= piece;
  }
  return ReadRun(run);
}

bool Qcow2Disk::Locate(std::uint64_t cluster, Cluster& where) const {
  const std::uint32_t l2Bits = clusterBits_ - 3;  // a table holds a cluster of 8-byte entries
  const std::uint64_t table = l1_[static_cast<std::size_t>(cluster >> l2Bits)] & kOffsetBits;
  if (table == 0) {
    where = {Unallocated(), 0};
    return true;
  }
  if ((table & (clusterBytes_ - 1)) != 0 || table > fileSize_ || fileSize_ - table < clusterBytes_) return false;
  std::uint64_t entry;
  if (!l2_.Entry(table, static_cast<std::size_t>(cluster & ((std::uint64_t{1} << l2Bits) - 1)), entry)) return false;
  if ((entry & kCompressed) != 0) {
    where = {Place::kCompressed, entry};
    return true;
  }
  if ((entry & kReadsZeros) != 0) {
    // Version 2 has no such flag: QEMU fails the read too.
    if (!zeroFlag_) return false;
    where = {Place::kZeros, 0};
    return true;
  }
  const std::uint64_t host = entry & kOffsetBits;
  if (host == 0) {
    where = {Unallocated(), 0};
    return true;
  }
  if ((host & (clusterBytes_ - 1)) != 0) return false;
  where = {Place::kFile, host};  // the file's own ReadAt refuses what lies past its end
  return true;
}

bool Qcow2Disk::ReadRun(const Run& run) const {
  if (run.bytes == 0) return true;
  switch (run.place) {
    case Place::kZeros: std::memset(run.out, 0, run.bytes); return true;
    case Place::kBacking: return ReadBacking(run.offset, run.out, run.bytes);
    case Place::kFile: return file_->ReadAt(run.host, run.out, run.bytes);
    case Place::kCompressed: break;
  }
  return false;
}

bool Qcow2Disk::ReadCompressed(std::uint64_t l2Entry, std::size_t within, unsigned char* out, std::size_t size) const {
  if (const auto kept = inflated_.Find(l2Entry)) {
    std::memcpy(out, kept.get() + within, size);
    return true;
  }
  const CompressedExtent extent = CompressedExtentOf(l2Entry, clusterBits_);
  if (extent.offset >= fileSize_) return false;
  // QEMU may leave the last sector of the last cluster's data cut at the file's end.
  const std::size_t bytes = static_cast<std::size_t>(std::min(extent.bytes, fileSize_ - extent.offset));
  const auto data = std::make_unique_for_overwrite<unsigned char[]>(bytes);
  if (!file_->ReadAt(extent.offset, data.get(), bytes)) return false;
  const std::size_t clusterBytes = static_cast<std::size_t>(clusterBytes_);
  const auto cluster = std::make_shared_for_overwrite<unsigned char[]>(clusterBytes);
  if (!InflateCluster(data.get(), bytes, cluster.get(), clusterBytes)) return false;
  std::memcpy(out, cluster.get() + within, size);
  inflated_.Keep(l2Entry, cluster, clusterBytes);
  return true;
}

bool Qcow2Disk::ReadBacking(std::uint64_t offset, unsigned char* out, std::size_t size) const {
  const std::size_t held =
      offset < backingSize_ ? static_cast<std::size_t>(std::min<std::uint64_t>(size, backingSize_ - offset)) : 0;
  if (held > 0 && !backing_->ReadAt(offset, out, held)) return false;
  std::memset(out + held, 0, size - held);
  return true;
}

}  // namespace quennet::qcow2
