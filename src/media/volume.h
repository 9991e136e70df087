// A file system inside an image, as the image drive reads it: the root,
// a directory by where its data starts, the free space.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drives/directory.h"
#include "media/memory_budget.h"

namespace quennet {

// One directory as a volume read it.
struct VolumeListing {
  std::vector<DirEntry> entries;      // in disk order, names as stored
  std::vector<std::uint64_t> starts;  // per entry: where its data starts
  bool uniqueNames = false;           // no two entries have one name
  // Bytes of the volume the directory's own entries were read from, where
  // no entry of its parent tells them (a FAT directory's chain).
  std::int64_t ownAllocatedBytes = 0;
  // What it takes of the volume's budget of directories held at once,
  // given back when the directory goes (the budget outlives the volume).
  BudgetShare held;

  // Drops the entries left without a name (no alias was left for them:
  // no search could reach them), keeping the others' order.
  void DropUnnamed() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].nameLength == 0) continue;
      entries[kept] = entries[i];
      starts[kept++] = starts[i];
    }
    entries.resize(kept);
    starts.resize(kept);
  }
};

class Volume {
 public:
  virtual ~Volume() = default;

  // Read the root directory, or the directory whose data starts at start,
  // into listing. Return 0, or the failure that ended the reading: what was
  // read before it stays in listing.
  virtual std::int16_t ReadRoot(VolumeListing& listing) = 0;
  virtual std::int16_t ReadDirectory(std::uint64_t start, VolumeListing& listing) = 0;
  // Where the root's data starts, as starts gives it for a subdirectory.
  virtual std::uint64_t RootStart() const = 0;
  // Bytes free on the volume, or -1 when it cannot tell.
  virtual std::int64_t FreeBytes() = 0;
  // The unit a file's data takes whole units of (a cluster, a sector); 0
  // when the volume cannot tell.
  virtual std::uint32_t AllocationUnit() const { return 0; }
  // Its file system when it can be read ("FAT16", "ISO 9660"; else
  // empty), and why it cannot, in plain words (empty when it can).
  virtual std::string Kind() const = 0;
  virtual std::string Problem() const = 0;
};

}  // namespace quennet
