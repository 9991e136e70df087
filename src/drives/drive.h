// What the DOS services need of a drive kind: open its root, open a
// subdirectory named by one of a directory's entries, tell its free space.
#pragma once

#include <cstdint>

#include "drives/directory.h"

namespace quennet {

class Drive {
 public:
  virtual ~Drive() = default;

  // Reads the root directory; returns 0 or the DOS status of the failure.
  virtual std::int16_t OpenRoot(DirectoryRef& root) = 0;
  // Reads the subdirectory that entry, one of parent's directory entries,
  // names; returns 0 or the DOS status of the failure.
  virtual std::int16_t OpenSubdirectory(const DirectoryRef& parent, const DirEntry& entry,
                                        DirectoryRef& child) = 0;
  // Bytes free for the user, or -1 when the drive cannot tell.
  virtual std::int64_t FreeBytes() = 0;
};

}  // namespace quennet
