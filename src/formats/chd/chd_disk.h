// The data a CHD holds, as bytes: hunks decompressed when read, the few
// read last kept, a child's unchanged hunks read from its parent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/chd/chd_header.h"
#include "formats/chd/chd_map.h"
#include "media/byte_source.h"
#include "media/memory_budget.h"
#include "media/recent_cache.h"

namespace quennet {

class ChdDisk : public ByteSource {
 public:
  // The data of file, as header and entries (ReadChdMap's) describe it;
  // parent is the parent's data (null when there is none), cachedHunks
  // how many decompressed hunks are kept, within room (a share of the
  // run's budget, given back when the disk goes).
  ChdDisk(std::shared_ptr<const ByteSource> file, const ChdHeader& header, std::vector<HunkEntry> entries,
          std::shared_ptr<const ByteSource> parent, std::size_t cachedHunks, BudgetShare room);

  // False when a byte lies past Size(), the file cannot be read, or a
  // hunk's data is damaged (it does not decompress, or its CRC differs).
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return header_.logicalBytes; }

 private:
  using Hunk = std::vector<unsigned char>;
  // Copies size bytes from within hunk into out.
  bool ReadHunk(std::uint32_t hunk, std::uint32_t within, unsigned char* out, std::size_t size) const;
  // Whether a hunk's data has the CRC its entry records.
  bool Matches(const unsigned char* data, std::size_t size, std::uint32_t check) const;
  std::shared_ptr<const Hunk> Decompressed(std::uint32_t hunk, const HunkEntry& entry) const;

  std::shared_ptr<const ByteSource> file_;
  ChdHeader header_;
  std::vector<HunkEntry> entries_;
  std::shared_ptr<const ByteSource> parent_;
  RecentCache<Hunk> cache_;
  BudgetShare room_;
};

}  // namespace quennet
