// One directory as a drive read it: its entries in directory order, and
// the way to its subdirectories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "drives/dos_status.h"
#include "names/dos_name.h"

namespace quennet {

// What a search sees of one entry.
struct DirEntry {
  std::int64_t size = 0;
  std::uint8_t attribute = 0;
  std::uint8_t nameLength = 0;
  char name[kDosNameLength] = {};

  std::string_view Name() const { return {name, nameLength}; }
  void SetName(std::string_view n);
};

inline void DirEntry::SetName(std::string_view n) {
  nameLength = static_cast<std::uint8_t>(n.size() < kDosNameLength ? n.size() : kDosNameLength);
  for (std::uint8_t i = 0; i < nameLength; ++i) name[i] = n[i];
}

class Directory;
// Searches and the open path share a listing; the last holder frees it.
using DirectoryRef = std::shared_ptr<Directory>;

class Directory {
 public:
  virtual ~Directory() = default;

  // Reads the subdirectory that entries[index] names; returns 0 or the DOS
  // status of the failure (child is then left as it was).
  virtual std::int16_t OpenSubdirectory(std::size_t index, DirectoryRef& child) = 0;
  // A search is about to list this directory: a drive may read its
  // subdirectories ahead, in the order a walk will ask for them.
  virtual void Expect() {}
  // Bytes the drive allocates to entries[index] (clusters, blocks or
  // sectors); 0 when it cannot tell. Asked by an export, never by a listing.
  virtual std::int64_t AllocatedBytes(std::size_t /*index*/) const { return 0; }

  std::vector<DirEntry> entries;
  // What a search reports after the last entry: 18, or the failure that
  // cut the listing short.
  std::int16_t endStatus = kNoMoreFiles;
  // Set by a drive that keeps names unique (regardless of case); else two
  // entries may share one, and a lookup by name takes the first.
  bool uniqueNames = false;
  // Bytes the directory's own entries take where only reading it tells
  // (the clusters of a FAT directory's chain); else 0, and its entry in the
  // parent tells (AllocatedBytes).
  std::int64_t ownAllocatedBytes = 0;
};

// A directory of one drive kind that holds its parent, so that the chain
// up to the root lives as long as a directory below needs it. Made with
// std::make_shared only (it hands itself out as a parent).
template <class Self>
class ChainedDirectory : public Directory, public std::enable_shared_from_this<Self> {
 public:
  ~ChainedDirectory() override {
    // A chain thousands of levels long goes one by one, not by recursion:
    // a parent let go of while one of ours is being let go of hands its own
    // parent back here. Whether a parent goes is the shared count's to say
    // (never a look at the count, which orders nothing between threads).
    if (handBack_ != nullptr && !*handBack_) {
      *handBack_ = std::move(parent);
      return;
    }
    std::shared_ptr<Self>* const outer = handBack_;
    std::shared_ptr<Self> next = std::move(parent);
    handBack_ = &next;
    while (next) {
      std::shared_ptr<Self> up = std::move(next);
      up.reset();
    }
    handBack_ = outer;
  }

  std::shared_ptr<Self> parent;  // null for the root

 private:
  // Where this thread's outermost release takes the next parent to let go of.
  static inline thread_local std::shared_ptr<Self>* handBack_ = nullptr;
};

}  // namespace quennet
