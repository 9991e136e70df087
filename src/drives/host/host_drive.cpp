#include "drives/host/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drives/host/mount_table.h"

namespace quennet {
namespace {

// Directories hold their descriptor for opening their subdirectories; past
// this many, the shallowest is closed and opened again when needed.
int MaxOpenDirectories() {
  static int limit = [] {
    rlimit r;
    long soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      soft = static_cast<long>(r.rlim_cur);
    }
    return static_cast<int>(std::clamp(soft - 32, 8L, 256L));
  }();
  return limit;
}

int openDirectories = 0;  // across all host drives: the limit is the process's

struct HostDirectory : Directory {
  ~HostDirectory() override {
    CloseFd();
    // Let go of a long chain of parents one by one, not by recursion.
    std::shared_ptr<HostDirectory> up = std::move(parent);
    while (up && up.use_count() == 1) {
      std::shared_ptr<HostDirectory> next = std::move(up->parent);
      up = std::move(next);
    }
  }
  void CloseFd() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      --openDirectories;
    }
  }

  std::shared_ptr<HostDirectory> parent;
  std::string hostName;  // its name in the parent
  std::string names;     // the host names of its entries, each ended by NUL
  int fd = -1;
  dev_t device = 0;
};

constexpr std::uint64_t kNoHostName = ~std::uint64_t{0};
// An entry's own flag: a folder on another device than its parent.
constexpr std::uint8_t kMountPoint = 0x01;

std::uint64_t Locator(std::uint32_t offset, std::uint32_t length) {
  return (std::uint64_t{length} << 32) | offset;
}

// The descriptor of dir, opened again from its nearest open ancestor when
// it was closed to stay under the limit; -1 when that fails.
int EnsureOpen(HostDirectory& dir, const std::string& root) {
  if (dir.fd >= 0) return dir.fd;
  int fd;
  if (dir.parent) {
    const int parentFd = EnsureOpen(*dir.parent, root);
    if (parentFd < 0) return -1;
    fd = ::openat(parentFd, dir.hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd >= 0) {
    dir.fd = fd;
    ++openDirectories;
  }
  return fd;
}

// Keeps room for one more descriptor by closing the shallowest open
// ancestor of dir (dir itself stays open: its child is opened from it).
void MakeRoomBelow(HostDirectory& dir) {
  if (openDirectories < MaxOpenDirectories()) return;
  HostDirectory* top = nullptr;
  for (HostDirectory* d = dir.parent.get(); d != nullptr; d = d->parent.get()) {
    if (d->fd >= 0) top = d;
  }
  if (top) top->CloseFd();
}

}  // namespace

HostDrive::HostDrive(std::string_view rootFolder) {
  const std::string folder(rootFolder);
  char real[PATH_MAX];
  struct stat st;
  if (::realpath(folder.c_str(), real) != nullptr && ::stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
    root_ = real;
  }
}

std::string_view HostDrive::HostNameOf(const Directory& dir, const DirEntry& entry) {
  if (entry.locator == kNoHostName) return {};
  const auto& names = static_cast<const HostDirectory&>(dir).names;
  return {names.data() + (entry.locator & 0xFFFFFFFFu), static_cast<std::size_t>(entry.locator >> 32)};
}

std::int16_t HostDrive::OpenRoot(DirectoryRef& root) {
  if (root_.empty()) return kDriveNotReady;
  auto dir = std::make_shared<HostDirectory>();
  dir->fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir->fd < 0) return kDriveNotReady;
  ++openDirectories;
  struct stat st;
  if (::fstat(dir->fd, &st) != 0) return kDriveNotReady;
  dir->device = st.st_dev;
  const std::int16_t status = Read(*dir, true);
  if (status != kDosSuccess) return status;
  root = std::move(dir);
  return kDosSuccess;
}

std::int16_t HostDrive::OpenSubdirectory(const DirectoryRef& parentRef, const DirEntry& entry,
                                         DirectoryRef& child) {
  auto parent = std::static_pointer_cast<HostDirectory>(parentRef);
  const std::string_view name = HostNameOf(*parent, entry);
  if (name.empty()) return kPathNotFound;
  MakeRoomBelow(*parent);
  const int parentFd = EnsureOpen(*parent, root_);
  if (parentFd < 0) return kPathNotFound;
  auto dir = std::make_shared<HostDirectory>();
  dir->hostName = name;
  dir->fd = ::openat(parentFd, dir->hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir->fd < 0) {
    return (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) ? kPathNotFound : kAccessDenied;
  }
  ++openDirectories;
  // Below a mount point the device changes; elsewhere it is the parent's.
  dir->device = parent->device;
  if (entry.driveFlags & kMountPoint) {
    struct stat st;
    if (::fstat(dir->fd, &st) != 0) return kAccessDenied;
    dir->device = st.st_dev;
  }
  dir->parent = std::move(parent);
  const std::int16_t status = Read(*dir, false);
  if (status != kDosSuccess) return status;
  child = std::move(dir);
  return kDosSuccess;
}

// Sorts keys by the bytes of their names from position depth on, sixteen
// bytes at a time as two numbers: only names that tie on those go on to
// the next sixteen, so long shared prefixes cost no byte-wise compares.
void HostDrive::SortByName(SortKey* first, SortKey* last, std::size_t depth, const char* names) {
  if (last - first < 2) return;
  for (SortKey* k = first; k != last; ++k) {
    const Scanned& s = scanned_[k->index];
    std::uint64_t head[2] = {0, 0};
    if (s.length > depth) std::memcpy(head, names + s.offset + depth, std::min<std::size_t>(s.length - depth, 16));
    k->head[0] = __builtin_bswap64(head[0]);  // big-endian: numbers compare as the bytes do
    k->head[1] = __builtin_bswap64(head[1]);
  }
  std::sort(first, last, [](const SortKey& a, const SortKey& b) {
    return a.head[0] != b.head[0] ? a.head[0] < b.head[0] : a.head[1] < b.head[1];
  });
  for (SortKey* run = first; run != last;) {
    SortKey* end = run + 1;
    bool longer = scanned_[run->index].length > depth + 16;
    while (end != last && end->head[0] == run->head[0] && end->head[1] == run->head[1]) {
      longer |= scanned_[end->index].length > depth + 16;
      ++end;
    }
    if (end - run > 1 && longer) SortByName(run, end, depth + 16, names);
    run = end;
  }
}

std::int16_t HostDrive::Read(Directory& base, bool isRoot) {
  auto& dir = static_cast<HostDirectory&>(base);
  struct stat st;

  // One pass over the directory: names and their status.
  if (buffer_.empty()) buffer_.resize(256 * 1024);
  scanned_.clear();
  dir.names.clear();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir.fd, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return kAccessDenied;
    }
    if (n == 0) break;
    dir.names.reserve(dir.names.size() + static_cast<std::size_t>(n));  // names take less than their records
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer_.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const std::size_t length = std::strlen(name);
      scanned_.push_back({static_cast<std::uint32_t>(dir.names.size()),
                          static_cast<std::uint32_t>(length), 0, 0, true, false});
      dir.names.append(name, length + 1);
    }
  }
  for (Scanned& s : scanned_) {
    const char* name = dir.names.data() + s.offset;
    if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {  // gone since it was listed
        s.listed = false;
        continue;
      }
      return kAccessDenied;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dir.device) {
        if (IsOnPseudoFilesystem(st.st_dev, dir.fd, name)) {
          s.listed = false;
          continue;
        }
        s.mountPoint = true;
      }
      s.attribute = kDirectory;
    } else {
      s.attribute = kArchive;
      s.size = static_cast<std::int64_t>(st.st_size);
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) s.attribute |= kReadOnly;
    if (name[0] == '.') s.attribute |= kHidden;
  }

  // Byte order of the host names, then their DOS names.
  order_.clear();
  const char* names = dir.names.data();
  for (std::uint32_t i = 0; i < scanned_.size(); ++i) {
    if (scanned_[i].listed) order_.push_back({{0, 0}, i});
  }
  SortByName(order_.data(), order_.data() + order_.size(), 0, names);
  sortedNames_.clear();
  for (const SortKey& k : order_) {
    sortedNames_.emplace_back(names + scanned_[k.index].offset, scanned_[k.index].length);
  }
  aliases_.Assign(sortedNames_, dosNames_);

  dir.entries.clear();
  dir.entries.reserve(order_.size() + (isRoot ? 0 : 2));
  if (!isRoot) {
    for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
      DirEntry e;
      e.locator = kNoHostName;
      e.attribute = kDirectory;
      e.SetName(dots);
      dir.entries.push_back(e);
    }
  }
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const DosName& dosName = dosNames_[k];
    if (dosName.length == 0) continue;  // no alias was left for it
    const Scanned& s = scanned_[order_[k].index];
    DirEntry& e = dir.entries.emplace_back();
    e.locator = Locator(s.offset, s.length);
    e.size = s.size;
    e.attribute = s.attribute;
    e.driveFlags = s.mountPoint ? kMountPoint : 0;
    e.nameLength = dosName.length;
    std::memcpy(e.name, dosName.text, sizeof e.name);
  }
  return kDosSuccess;
}

std::int64_t HostDrive::FreeBytes() {
  struct statvfs info;
  if (root_.empty() || ::statvfs(root_.c_str(), &info) != 0) return -1;
  const unsigned long long bytes =
      static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                            : static_cast<std::int64_t>(bytes);
}

bool HostDrive::DosNamesOf(std::string_view realPath, std::vector<std::string>& names,
                           std::vector<DirectoryRef>& listings) {
  names.clear();
  listings.clear();
  if (root_.empty() || realPath.substr(0, root_.size()) != root_) return false;
  std::string_view rest = realPath.substr(root_.size());
  if (!rest.empty() && rest[0] != '/' && root_ != "/") return false;
  DirectoryRef dir;
  if (OpenRoot(dir) != kDosSuccess) return false;
  listings.push_back(dir);
  while (!rest.empty()) {
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (rest.empty()) break;
    const std::string_view component = rest.substr(0, rest.find('/'));
    rest.remove_prefix(component.size());
    const DirEntry* found = nullptr;
    for (const DirEntry& e : dir->entries) {
      if ((e.attribute & kDirectory) && HostNameOf(*dir, e) == component) {
        found = &e;
        break;
      }
    }
    DirectoryRef child;
    if (found == nullptr || OpenSubdirectory(dir, *found, child) != kDosSuccess) return false;
    names.emplace_back(found->Name());
    listings.push_back(child);
    dir = std::move(child);
  }
  return true;
}

}  // namespace quennet
