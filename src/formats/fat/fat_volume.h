// A FAT12, FAT16 or FAT32 volume inside an image file, read-only. Every
// field is checked before it is used: a damaged image gives a status,
// never a read outside the file, a loop or an unbounded allocation.
#pragma once

#include <cstdint>
#include <vector>

#include "drives/directory.h"

namespace quennet {

class FatVolume {
 public:
  // Reads the boot sector at offset bytes into the image fd; Status() tells
  // whether the volume is usable.
  FatVolume(int fd, std::uint64_t offset, std::uint64_t fileSize);

  std::int16_t Status() const { return status_; }
  // Where the volume begins in the file, in bytes.
  std::uint64_t Offset() const { return offset_; }

  // Reads the root directory, or the directory whose chain starts at
  // cluster, into entries (DOS order, locator = first cluster). Returns 0,
  // or the failure that ended it: what was read before it is kept.
  std::int16_t ReadRoot(std::vector<DirEntry>& entries) const;
  std::int16_t ReadDirectory(std::uint32_t cluster, std::vector<DirEntry>& entries) const;
  // True for a cluster number a chain may hold.
  bool IsDataCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster < clusterCount_ + 2; }
  // The root's first cluster on FAT32; 0 for the fixed root of FAT12/16.
  std::uint32_t RootCluster() const { return rootCluster_; }

  // Free clusters of the first FAT times the cluster size; -1 when unusable.
  std::int64_t FreeBytes() const;

 private:
  bool ReadAt(std::uint64_t position, void* buffer, std::size_t size) const;
  std::uint32_t NextCluster(std::uint32_t cluster) const;
  // Parses size bytes of directory entries; false at the end marker.
  bool ParseEntries(const unsigned char* data, std::size_t size, std::vector<DirEntry>& entries) const;

  int fd_;
  std::uint64_t offset_;
  std::int16_t status_ = kUnknownMedia;
  int fatBits_ = 0;
  std::uint32_t bytesPerSector_ = 0;
  std::uint32_t bytesPerCluster_ = 0;
  std::uint32_t clusterCount_ = 0;
  std::uint32_t rootCluster_ = 0;      // FAT32
  std::uint64_t rootStart_ = 0;        // FAT12/16: the fixed root, in bytes from the volume's start
  std::uint32_t rootBytes_ = 0;
  std::uint64_t dataStart_ = 0;        // bytes from the volume's start
  std::vector<unsigned char> fat_;     // the first FAT, whole
};

}  // namespace quennet
