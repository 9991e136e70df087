// A FAT12, FAT16 or FAT32 volume, read-only, from the start of its bytes.
// Every field is checked before it is used: a damaged image gives a
// status, never a read outside the file, a loop or an unbounded
// allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/fat/fat_table.h"
#include "media/byte_source.h"
#include "media/volume.h"

namespace quennet {

class FatVolume : public Volume {
 public:
  // Reads the boot sector of source and as much of its first FAT as limits
  // let it keep; Status() tells whether the volume is usable (157 when
  // source holds no FAT volume).
  explicit FatVolume(std::shared_ptr<const ByteSource> source, const FatLimits& limits = {});

  std::int16_t Status() const { return status_; }
  // Why the volume cannot be used, in plain words ("no FAT boot sector");
  // empty when it can.
  std::string Problem() const override { return problem_; }
  // What the volume is when usable: "FAT12", "FAT16" or "FAT32"; empty
  // when it is not.
  std::string Kind() const override;

  // Directories in DOS order; starts are first clusters. A subdirectory
  // whose first cluster already began another directory of the volume is
  // cross-linked (158): each directory is read once. Past
  // limits.maxDirectories directories read, the rest fail with 158 too.
  std::int16_t ReadRoot(VolumeListing& listing) override;
  std::int16_t ReadDirectory(std::uint64_t cluster, VolumeListing& listing) override;
  // The root's first cluster on FAT32; 0 for the fixed root of FAT12/16.
  std::uint64_t RootStart() const override { return rootCluster_; }
  // Free clusters of the first FAT times the cluster size; -1 when unusable.
  std::int64_t FreeBytes() override;
  std::uint32_t AllocationUnit() const override { return bytesPerCluster_; }

 private:
  // Reads the boot sector and the first FAT: usable, or refused.
  void Mount();
  // Leaves the volume unusable with status, for the reason problem.
  void Refuse(std::int16_t status, std::string problem);
  // Reads size bytes at offset, those past the end of the file as zeros;
  // inFile tells how many lay within it. False when a read fails.
  bool ReadFilled(std::uint64_t offset, unsigned char* data, std::size_t size, std::size_t& inFile) const;
  // True for a cluster number a chain may hold.
  bool IsDataCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster < clusterCount_ + 2; }
  // The FAT entry of cluster; false when the FAT cannot be read there.
  bool NextCluster(std::uint32_t cluster, std::uint32_t& next) { return fat_->Entry(cluster, next); }
  // Parses size bytes of directory entries; returns where the end marker
  // lies, or size when there is none.
  std::size_t ParseEntries(const unsigned char* data, std::size_t size, VolumeListing& listing) const;
  std::int16_t ReadChain(std::uint32_t cluster, VolumeListing& listing);

  std::shared_ptr<const ByteSource> source_;
  std::int16_t status_ = kUnknownMedia;
  std::string problem_;
  int fatBits_ = 0;
  std::uint32_t bytesPerSector_ = 0;
  std::uint32_t bytesPerCluster_ = 0;
  std::uint32_t clusterCount_ = 0;
  std::uint32_t rootCluster_ = 0;  // FAT32
  std::uint64_t rootStart_ = 0;    // FAT12/16: the fixed root, in bytes from the volume's start
  std::uint32_t rootBytes_ = 0;
  std::uint64_t dataStart_ = 0;  // bytes from the volume's start
  FatLimits limits_;
  std::unique_ptr<FatTable> fat_;  // the first FAT
  ClusterSet directoryStarts_;     // the first clusters of the directories read
};

}  // namespace quennet
