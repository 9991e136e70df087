// The L2 entries of a qcow2 image, read from its file: a few recently
// used slices of L2 tables are kept, so that reads near each other cost
// one look-up in memory per cluster instead of one read of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/byte_source.h"

namespace quennet::qcow2 {

// Bytes of an L2 table read and kept at a time (a table smaller than
// this, of a small cluster size, is one slice): 512 entries.
inline constexpr std::size_t kL2SliceBytes = 4096;

class L2Cache {
 public:
  // Entries of the L2 tables in file, tables of tableBytes bytes. With
  // slices 0 nothing is kept: each look-up reads its one entry.
  L2Cache(std::shared_ptr<const ByteSource> file, std::size_t tableBytes, std::size_t slices);

  // Entry index of the L2 table at tableOffset in the file (already
  // checked to lie whole within it), as a number; false when the file
  // cannot be read there. Safe from several threads: the slices are kept
  // under a mutex, read from the file outside it.
  bool Entry(std::uint64_t tableOffset, std::size_t index, std::uint64_t& entry) const;

 private:
  struct Slice {
    std::uint64_t at = 0;       // its offset in the file; 0 while unused (a table never lies there)
    std::uint64_t lastUse = 0;  // of the look-ups, for the one to drop
    std::unique_ptr<std::uint64_t[]> entries;
  };

  std::shared_ptr<const ByteSource> file_;
  std::size_t sliceEntries_;
  mutable std::mutex mutex_;
  mutable std::vector<Slice> slices_;
  mutable std::uint64_t useCount_ = 0;
};

}  // namespace quennet::qcow2
