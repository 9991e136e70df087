// A drive as the DOS services see it: open its root, open a subdirectory
// named by one of a directory's entries, tell its free space.
//
// What every drive kind promises:
// - Entries come in the drive's directory order, the same on every read
//   of an unchanged directory; a search sorts nothing.
// - A subdirectory's first two entries are "." and ".." (directories);
//   a root has neither. No other entry is named "." or "..".
// - Names are DOS names of at most twelve characters, without control
//   bytes (below 0x20, and 0x7F). A host folder's names are unique, and
//   so are a disc's (aliases make them so); a FAT image's are as its disk
//   stored them, where two alike are damage. A directory says which
//   (uniqueNames).
// - Opening fails with a DOS status and no directory: 3 when the entry is
//   no directory (or is gone), 5 when the host refuses access, 150 and up
//   for the drive's hardware errors. A directory that was opened but could
//   not be read to its end keeps what was read and ends with that status
//   (endStatus) instead of 18.
// - A directory opens subdirectories while its drive lives; it may be let
//   go of after.
#pragma once

#include <cstdint>

#include "drives/directory.h"

namespace quennet {

class Drive {
 public:
  virtual ~Drive() = default;

  // Reads the root directory; returns 0 or the DOS status of the failure.
  virtual std::int16_t OpenRoot(DirectoryRef& root) = 0;
  // Bytes free for the user, or -1 when the drive cannot tell.
  virtual std::int64_t FreeBytes() = 0;
};

}  // namespace quennet
