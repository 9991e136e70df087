// Drives from the environment: the mapping from QUENNET_DRIVE_A ... _Z, the
// current drive and directory from the working directory, and host paths
// given as arguments.
#pragma once

#include <string>
#include <string_view>

#include "media/container.h"
#include "media/file_source.h"

namespace quennet {

// QUENNET_THREADS: at most this many; by default one per processor, at
// most kDefaultThreadCap.
inline constexpr int kMaxThreads = 64;
inline constexpr int kDefaultThreadCap = 16;

// What a QUENNET_DRIVE_ value names, told by what opening it found (a look
// at the name alone may be overtaken by a rename before the open): a
// folder is a host folder, a regular file or a block device a disk image,
// "IMAGE:N" (when no file has that whole name) partition N of the image,
// and "ARCHIVE::ENTRY" (or "ARCHIVE::ENTRY:N", when no file has that
// whole name) the image ENTRY inside the archive (partition N of it); anything else (a FIFO, a socket, a character
// device) is mapped as a host folder that cannot be read.
struct DriveMapping {
  enum class Kind { kFolder, kImage, kOther, kMissing };
  Kind kind;
  std::string path;    // the folder or the image file
  int partition = 0;   // N of IMAGE:N; -1 when it names no partition (0, a leading zero)
  Descriptor image;    // the image as opened; -1 when it cannot be read
  std::string member;  // ENTRY of ARCHIVE::ENTRY: the image inside an archive
};
DriveMapping ReadMapping(const std::string& value);

// The limits a run opens images within: the defaults, and Ctrl-C stops
// the opening (the run then ends with status 255).
ContainerLimits RunLimits();

// Maps the drives named by the environment (C: = "/" when none is) and
// makes current the drive whose root holds the working directory.
void SetUpDrivesFromEnvironment();

// The DOS path ("X:\DIR\SUB") of hostPath when it names an existing host
// directory on a mapped host drive; false otherwise.
bool TranslateHostPath(const std::string& hostPath, std::string& dosPath);

// True when argument is to be taken for a host path: it holds a "/", or,
// where the host separates folders with "\" as DOS does, a part of it is
// no DOS name ("C:\Program Files\DOSBox").
bool LooksLikeHostPath(std::string_view argument);

// A first argument that looks like a host path, of a directory on a
// mapped drive, becomes that directory's DOS path.
void TranslateHostPathArgument();

}  // namespace quennet
