// A container file (a virtual machine's disk, a compressed image): the
// disk it holds as bytes (an Opening), or why it cannot be read. Each container format
// has a reader in src/formats/ that says whether a file is of its kind and
// opens it; every table and size it reads is checked against the file
// before it is used or allocated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "media/byte_source.h"
#include "media/failure.h"
#include "media/memory_budget.h"
#include "media/opening.h"
#include "media/size_text.h"

namespace quennet {

// The bounds every format draws on, shared by the run's images; a
// format's own bounds (a VMDK's grain, a CHD's hunk) are in its folder,
// beside its reader.
struct ContainerLimits {
  // Bytes a compressed image (.gz, .imz) may inflate to: it is held in memory.
  std::uint64_t maxInflatedBytes = std::uint64_t{256} << 20;
  // What the run's images hold in memory in all (inflated, and the tables
  // they keep); when null, opening a disk makes one of maxInflatedBytes for
  // it and its backing files.
  std::shared_ptr<MemoryBudget> budget = nullptr;
  // Bytes of lookup tables (a VHD's or VDI's block map, a qcow2 L1 table)
  // one image may hold in memory.
  std::uint64_t maxTableBytes = std::uint64_t{64} << 20;
  // Entries an archive may hold, and folders its paths may imply besides
  // those it records (its tree is kept in memory, a few dozen bytes an
  // entry or folder, and the names): one bound for a zip, whether listed
  // as an archive or read for the floppy it holds, and for the others.
  std::uint64_t maxArchiveEntries = 1000000;
  // Images in a chain of backing files, the first one included.
  int maxChain = 16;
  // Files of a folder looked at for a backing file the image does not
  // name (a CHD's parent, known by what its header records).
  int maxCandidates = 64;
  // Sectors of a data track searched for its volume's root, when nothing
  // else tells where the track lies on the disc.
  std::uint32_t maxVolumeSearchSectors = 1024;
  // Asked between containers and while one inflates: once it answers
  // true, opening stops (the disk is null). Null asks nothing.
  bool (*interrupted)() = nullptr;
};

// Room for one image to inflate into: what the run's budget has left, up
// to maxInflatedBytes.
inline BudgetShare InflationRoom(const ContainerLimits& limits) {
  return BudgetShare(limits.budget, limits.maxInflatedBytes);
}
// Why an image that needs more room than its share cannot be read: too
// large itself, or too much for what the run's other images left.
inline std::string InflationProblem(const ContainerLimits& limits, const BudgetShare& room, std::string_view tooLarge) {
  if (room.Bytes() >= limits.maxInflatedBytes) return std::string(tooLarge);
  return "the images inflate to more than " +
         SizeText(limits.budget ? limits.budget->Bytes() : limits.maxInflatedBytes) + " in all";
}

// Takes bytes of the run's budget for a table an image keeps into share;
// the failure when the budget has not that much left.
inline Failure TakeTableRoom(const ContainerLimits& limits, std::uint64_t bytes, BudgetShare& share) {
  share = BudgetShare(limits.budget, bytes);
  if (share.Bytes() >= bytes) return {};
  share = BudgetShare();
  return Unreadable("the images' tables and inflated data take more than " +
                    SizeText(limits.budget ? limits.budget->Bytes() : limits.maxInflatedBytes) + " in all");
}
// disk, holding share while it lives.
inline std::shared_ptr<const ByteSource> Holding(std::shared_ptr<const ByteSource> disk, BudgetShare share) {
  if (share.Bytes() == 0) return disk;
  return std::make_shared<HoldingSource>(std::move(disk), std::move(share));
}

// The disk a container holds, or why it cannot be read.
using DiskResult = Result<std::shared_ptr<const ByteSource>>;

// Gives opening disk as its image, or refuses it for disk's failure.
inline void SetDisk(Opening& opening, DiskResult disk) {
  if (!disk) {
    Failure refused = disk.TakeError();
    opening.Refuse(std::move(refused.reason), refused.status);
    return;
  }
  opening.image = std::move(*disk);
}

inline bool Interrupted(const ContainerLimits& limits) { return limits.interrupted != nullptr && limits.interrupted(); }

// Opens the disks a container refers to (a differencing VHD's parent, a
// qcow2 image's backing file) by the name the container records: relative
// to the container's own folder first. What it gives is the disk the named
// file holds (itself a container, or raw). It keeps count of the chain and
// refuses one too long or that comes round to a file already in it.
class BackingFiles {
 public:
  virtual ~BackingFiles() = default;
  // The disk in the file recordedName names, or why there is none in plain
  // words ("backing file base.qcow2 not found").
  virtual DiskResult Open(std::string_view recordedName) = 0;

  // A backing file the image does not name: the first of the files in
  // the image's own folder whose names end in suffix (in any case), in
  // order of name and at most limits.maxCandidates of them, that matches
  // accepts (it sees the file's bytes, not the disk inside). open makes
  // the disk of the file, with the backing files of its own folder; what
  // it gives is given. A failure in plain words when open fails, one with
  // no reason when no file matches.
  using Matcher = std::function<bool(const ByteSource& file)>;
  using Opener = std::function<DiskResult(std::shared_ptr<const ByteSource> file, BackingFiles& backing)>;
  virtual DiskResult OpenMatching(std::string_view suffix, const Matcher& matches, const Opener& open) {
    (void)suffix, (void)matches, (void)open;
    return Unreadable("no file to look in for it");
  }
};

}  // namespace quennet
