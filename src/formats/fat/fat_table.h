// The first FAT of a volume read through a bounded cache of blocks, and the
// set of clusters that began directories: what a FAT volume holds in memory
// stays within a few MiB however many clusters its boot sector claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"

namespace quennet {

struct FatLimits {
  // Bytes of FAT kept in memory, in blocks of blockBytes (at least one block).
  std::size_t cacheBytes = std::size_t{4} << 20;
  std::size_t blockBytes = 32 * 1024;
  // Directories of one volume that may be read: each one's first cluster
  // is remembered, so that a cross-linked one is listed once.
  std::size_t maxDirectories = std::size_t{1} << 20;
};

// The FAT's entries, read on demand. Not safe from several threads: the
// image drive reads its volume from one.
class FatTable {
 public:
  // The FAT of fatBits-bit entries for clusterCount clusters (entries 0 and 1
  // included, as numbered on disk) at offset in source; bytes past the end
  // of source read as zeros.
  FatTable(std::shared_ptr<const ByteSource> source, std::uint64_t offset, int fatBits, std::uint32_t clusterCount,
           const FatLimits& limits);

  // Reads what the cache can hold of the FAT from its start: false when
  // it cannot be read.
  bool Load();
  // The entry of cluster (below clusterCount + 2); false when its bytes
  // cannot be read.
  bool Entry(std::uint32_t cluster, std::uint32_t& value);
  // How many of the clusters 2 to clusterCount + 1 are free (entry 0), in
  // one pass over the FAT; false when a part cannot be read.
  bool CountFree(std::uint64_t& free);

 private:
  // The block's bytes, read into the cache when not held; null when the
  // read fails.
  const unsigned char* Block(std::uint64_t block);
  // The byte at offset within the FAT, through the cache.
  bool ByteAt(std::uint64_t offset, unsigned char& byte);

  std::shared_ptr<const ByteSource> source_;
  std::uint64_t offset_;
  int fatBits_;
  std::uint32_t clusterCount_;
  std::uint64_t bytes_;  // of the FAT, its last block maybe short
  std::size_t blockBytes_;
  std::vector<unsigned char> data_;  // slots of blockBytes_ each
  // Per slot: the block it holds, or ~0. Block b goes to slot b modulo
  // the slots, so a FAT that fits is held whole.
  std::vector<std::uint64_t> slotBlock_;
};

// A set of cluster numbers (2 and up) of at most a given count.
class ClusterSet {
 public:
  explicit ClusterSet(std::size_t maxCount) : maxCount_(maxCount) {}

  enum class Added { kNew, kAlready, kFull };
  // Adds cluster unless it is held already or the set holds maxCount.
  Added Add(std::uint32_t cluster);

 private:
  void Grow();

  std::size_t maxCount_;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> slots_;  // open addressing; 0 is an empty slot
};

}  // namespace quennet
