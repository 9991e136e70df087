#include "platform/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quennet {
namespace {

// Filesystem magic numbers of the pseudo-filesystems, for when mountinfo
// cannot be read. devtmpfs shares tmpfs's number and is told by name only.
bool IsPseudoMagic(unsigned long magic) {
  static const unsigned long kMagic[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x1cd1,      // devpts
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x6165676c,  // pstore
      0xcafe4a11,  // bpf
      0x62656570,  // configfs
      0x19800202,  // mqueue
      0x958458f6,  // hugetlbfs
      0x42494e4d,  // binfmt_misc
      0x0187,      // autofs
      0xde5e81e4,  // efivarfs
      0xf97cff8c,  // selinuxfs
      0x6e736673,  // nsfs
      0x65735543,  // fusectl
  };
  for (unsigned long m : kMagic) {
    if (m == magic) return true;
  }
  return false;
}

}  // namespace

bool IsPseudoFilesystemType(std::string_view fsType) {
  static const std::string_view kTypes[] = {
      "proc",      "sysfs",     "devtmpfs", "devpts",     "cgroup",     "cgroup2",
      "debugfs",   "tracefs",   "securityfs", "pstore",   "bpf",        "configfs",
      "fusectl",   "mqueue",    "hugetlbfs", "binfmt_misc", "autofs",   "efivarfs",
      "selinuxfs", "rpc_pipefs", "nsfs",    "nfsd",       "usbfs",
  };
  for (std::string_view t : kTypes) {
    if (t == fsType) return true;
  }
  return false;
}

MountTable::MountTable(const char* mountinfo) {
  std::FILE* f = std::fopen(mountinfo, "re");
  if (f == nullptr) return;
  known_ = true;
  // The line is on the heap, and read without sscanf: this runs first
  // thing, where a stack limit of a few KiB leaves little below main.
  char* line = nullptr;
  std::size_t capacity = 0;
  while (::getline(&line, &capacity, f) > 0) {
    // "id parent major:minor root point options ... - type source ..."
    const char* p = line;
    for (int field = 0; field < 2; ++field) {
      p = std::strchr(p, ' ');
      if (p == nullptr) break;
      ++p;
    }
    if (p == nullptr) continue;
    char* end = nullptr;
    const unsigned long major = std::strtoul(p, &end, 10);
    if (end == p || *end != ':') continue;
    p = end + 1;
    const unsigned long minor = std::strtoul(p, &end, 10);
    if (end == p || *end != ' ') continue;
    const char* separator = std::strstr(end, " - ");
    if (separator == nullptr) continue;
    const char* type = separator + 3;
    const std::size_t length = std::strcspn(type, " \n");
    mounts_.push_back({makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor)),
                       IsPseudoFilesystemType({type, length})});
  }
  std::free(line);
  std::fclose(f);
}

const MountTable& MountTable::Process() {
  // Never destroyed: read-ahead workers may still ask while the run ends.
  static const MountTable* table = new MountTable("/proc/self/mountinfo");
  return *table;
}

bool MountTable::IsOnPseudoFilesystem(std::uint64_t device, int dirFd, const char* name) const {
  if (known_) {
    // The last mount of a device is the one in effect.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
      if (it->device == device) return it->pseudo;
    }
  }
  const int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct statfs info;
  const bool pseudo = ::fstatfs(fd, &info) == 0 &&
                      IsPseudoMagic(static_cast<unsigned long>(info.f_type));
  ::close(fd);
  return pseudo;
}

}  // namespace quennet
