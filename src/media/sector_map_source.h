// A floppy's sectors decoded into memory from an archive format that may
// lack some of them (ImageDisk, TeleDisk, CopyQM): the disk laid out in
// cylinder, head, sector order, with the sectors the file does not hold
// marked, so that reading one is a read fault, never made-up bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "media/byte_source.h"
#include "media/memory_budget.h"

namespace quennet {

class SectorMapSource : public ByteSource {
 public:
  // bytes: the whole disk, sectorBytes per sector; held[i] tells whether
  // sector i (counted from the disk's start) is in the file. share: the
  // part of the run's budget the bytes hold, given back with them.
  SectorMapSource(std::vector<unsigned char> bytes, std::uint32_t sectorBytes, std::vector<bool> held,
                  BudgetShare share = {})
      : bytes_(std::move(bytes)), sectorBytes_(sectorBytes), held_(std::move(held)), share_(std::move(share)) {}

  // Never changes after construction: safe from several threads.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    if (size == 0) return true;
    if (sectorBytes_ == 0) return false;
    const std::uint64_t first = offset / sectorBytes_, last = (offset + size - 1) / sectorBytes_;
    for (std::uint64_t s = first; s <= last; ++s) {
      if (s >= held_.size() || !held_[s]) return false;
    }
    std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  std::uint64_t Size() const override { return bytes_.size(); }

  // How many of the disk's sectors the file does not hold.
  std::uint64_t MissingSectors() const {
    std::uint64_t missing = 0;
    for (bool h : held_) missing += h ? 0 : 1;
    return missing;
  }

 private:
  std::vector<unsigned char> bytes_;
  std::uint32_t sectorBytes_;
  std::vector<bool> held_;
  BudgetShare share_;
};

// n and the word for one of what it counts, "s" added for any other
// number: "1 head", "18 sectors".
inline std::string CountOf(std::uint64_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// A floppy's layout as the drives report shows it: "80 cylinders, 2
// heads, 18 sectors of 512 bytes".
inline std::string FloppyGeometryText(std::uint64_t cylinders, std::uint64_t heads, std::uint64_t sectorsPerTrack,
                                      std::uint32_t sectorBytes) {
  return CountOf(cylinders, "cylinder") + ", " + CountOf(heads, "head") + ", " + CountOf(sectorsPerTrack, "sector") +
         " of " + std::to_string(sectorBytes) + " bytes";
}

}  // namespace quennet
