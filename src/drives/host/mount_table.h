// Tells the kernel's pseudo-filesystems (proc, sysfs, devtmpfs, ...) from
// real storage, by filesystem type.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace quennet {

// True when fsType names a kernel pseudo-filesystem.
bool IsPseudoFilesystemType(std::string_view fsType);

// True when the directory name in dirFd, which lies on device, is on a
// kernel pseudo-filesystem. Asked only where a directory's device differs
// from its parent's, that is, at mount points.
bool IsOnPseudoFilesystem(dev_t device, int dirFd, const char* name);

}  // namespace quennet
