// Tells the kernel's pseudo-filesystems (proc, sysfs, devtmpfs, ...) from
// real storage, by filesystem type.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quennet {

// True when fsType names a kernel pseudo-filesystem.
bool IsPseudoFilesystemType(std::string_view fsType);

class MountTable {
 public:
  // The mounts that mountinfo (in the form of /proc/self/mountinfo) lists;
  // when it cannot be read, each filesystem tells its own type.
  explicit MountTable(const char* mountinfo);
  // The process's own, read once; where the system has no mount table to
  // read, one that asks each filesystem its type.
  static const MountTable& Process();

  // True when the directory name in dirFd, which lies on device, is on a
  // kernel pseudo-filesystem. Asked only where a directory's device differs
  // from its parent's, that is, at mount points.
  bool IsOnPseudoFilesystem(std::uint64_t device, int dirFd, const char* name) const;

 private:
  struct Mount {
    std::uint64_t device;
    bool pseudo;
  };
  std::vector<Mount> mounts_;
  bool known_ = false;  // mountinfo was read
};

}  // namespace quennet
