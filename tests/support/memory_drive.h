// A drive held in memory, for tests: entries in the order they are added,
// "." and ".." first in every subdirectory, and failures on request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drives/drive.h"

namespace quennet {

class MemoryDrive : public Drive {
 public:
  MemoryDrive();

  // Paths are DOS names from the root, separated by backslashes; the
  // parent directory must exist (the first of its name). AddDirectory
  // returns the directory's node, for AddFileIn.
  std::size_t AddDirectory(std::string_view path, std::uint8_t attribute = kDirectory);
  void AddFile(std::string_view path, std::int64_t size, std::uint8_t attribute = kArchive);
  // Adds a file to the directory of node, which a path may not reach: one
  // whose name an earlier entry of its parent has too.
  void AddFileIn(std::size_t node, std::string_view name, std::int64_t size);
  // Opening the directory at path fails with status.
  void FailOpen(std::string_view path, std::int16_t status);
  // The listing of path ends after count entries with status.
  void CutListing(std::string_view path, std::size_t count, std::int16_t status);
  void SetFreeBytes(std::int64_t bytes) { freeBytes_ = bytes; }
  // Files take whole units of unit bytes, and each directory one unit of
  // its own, as on a FAT volume (0: the drive cannot tell).
  void SetAllocationUnit(std::int64_t unit) { unit_ = unit; }
  void SetNotReady() { ready_ = false; }
  // How many times a directory was read: a walk reads each one once.
  int ReadCount() const { return reads_; }

  std::int16_t OpenRoot(DirectoryRef& root) override;
  std::int64_t FreeBytes() override { return ready_ ? freeBytes_ : -1; }
  // Reads the directory of node index (of the tree's nodes).
  std::int16_t OpenNode(std::size_t node, DirectoryRef& out);

 private:
  struct Node {
    std::string name;
    std::uint8_t attribute = 0;
    std::int64_t size = 0;
    std::vector<std::size_t> children;
    std::int16_t openStatus = kDosSuccess;
    std::size_t cutAfter = 0;
    std::int16_t cutStatus = kDosSuccess;
  };
  std::size_t NodeAt(std::string_view path) const;
  std::size_t Add(std::string_view path, std::uint8_t attribute, std::int64_t size);

  std::vector<Node> nodes_;
  std::int64_t freeBytes_ = 0;
  std::int64_t unit_ = 0;
  bool ready_ = true;
  int reads_ = 0;
};

}  // namespace quennet
