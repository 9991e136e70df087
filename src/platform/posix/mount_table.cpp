#include "platform/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/reader_choice.h"
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif
#if defined(__linux__)
#include <sys/statfs.h>
#elif defined(__NetBSD__)
#include <sys/statvfs.h>
#else
#include <sys/mount.h>
#include <sys/param.h>
#endif

namespace quennet {
namespace {

#if defined(__linux__)
// The type of a pseudo-filesystem by its magic number, as Linux's statfs
// gives no name; "" for any other. devtmpfs shares tmpfs's number and is
// told by the mount table only.
std::string_view PseudoTypeOfMagic(unsigned long magic) {
  static const struct {
    unsigned long magic;
    std::string_view type;
  } kMagic[] = {
      {0x9fa0, "proc"},          {0x62656572, "sysfs"},       {0x1cd1, "devpts"},       {0x27e0eb, "cgroup"},
      {0x63677270, "cgroup2"},   {0x64626720, "debugfs"},     {0x74726163, "tracefs"},  {0x73636673, "securityfs"},
      {0x6165676c, "pstore"},    {0xcafe4a11, "bpf"},         {0x62656570, "configfs"}, {0x19800202, "mqueue"},
      {0x958458f6, "hugetlbfs"}, {0x42494e4d, "binfmt_misc"}, {0x0187, "autofs"},       {0xde5e81e4, "efivarfs"},
      {0xf97cff8c, "selinuxfs"}, {0x6e736673, "nsfs"},        {0x65735543, "fusectl"},
  };
  for (const auto& m : kMagic) {
    if (m.magic == magic) return m.type;
  }
  return {};
}
#endif

// True when the folder name in dirFd is on a pseudo-filesystem, as the
// filesystem itself tells.
bool FilesystemIsPseudo(int dirFd, const char* name) {
#if QUENNET_LINUX_READER
  const int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  // Asked of folders only: O_DIRECTORY keeps the open from anything else.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) return false;
#if defined(__linux__)
  struct statfs info;
  const bool pseudo =
      ::fstatfs(fd, &info) == 0 && IsPseudoFilesystemType(PseudoTypeOfMagic(static_cast<unsigned long>(info.f_type)));
#elif defined(__NetBSD__)
  struct statvfs info;
  const bool pseudo = ::fstatvfs(fd, &info) == 0 && IsPseudoFilesystemType(info.f_fstypename);
#else
  struct statfs info;
  const bool pseudo = ::fstatfs(fd, &info) == 0 && IsPseudoFilesystemType(info.f_fstypename);
#endif
  ::close(fd);
  return pseudo;
}

}  // namespace

bool IsPseudoFilesystemType(std::string_view fsType) {
  static const std::string_view kTypes[] = {
      "proc",
      "sysfs",
      "devtmpfs",
      "devpts",
      "cgroup",
      "cgroup2",
      "debugfs",
      "tracefs",
      "securityfs",
      "pstore",
      "bpf",
      "configfs",
      "fusectl",
      "mqueue",
      "hugetlbfs",
      "binfmt_misc",
      "autofs",
      "efivarfs",
      "selinuxfs",
      "rpc_pipefs",
      "nsfs",
      "nfsd",
      "usbfs",
      // macOS and the BSDs
      "devfs",
      "fdesc",
      "fdescfs",
      "procfs",
      "linprocfs",
      "linsysfs",
      "mqueuefs",
      "kernfs",
      "ptyfs",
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
    mounts_.push_back(
        {makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor)), IsPseudoFilesystemType({type, length})});
  }
  std::free(line);
  std::fclose(f);
}

const MountTable& MountTable::Process() {
  // Never destroyed: read-ahead workers may still ask while the run ends.
#if QUENNET_LINUX_READER
  static const MountTable* table = new MountTable("/proc/self/mountinfo");
#else
  // No mount table to read ("" names no file): each mount point's
  // filesystem tells its type.
  static const MountTable* table = new MountTable("");
#endif
  return *table;
}

bool MountTable::IsOnPseudoFilesystem(std::uint64_t device, int dirFd, const char* name) const {
  if (known_) {
    // The last mount of a device is the one in effect.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
      if (it->device == device) return it->pseudo;
    }
  }
  return FilesystemIsPseudo(dirFd, name);
}

}  // namespace quennet
