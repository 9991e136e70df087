#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quennet {

FolderRead ListFolderNames(int fd, std::vector<char>& buffer, std::string& names,
                           std::vector<ListedName>& listed, const std::atomic<bool>* stop) {
  char* const records = buffer.data();
  const std::size_t capacity = buffer.size();
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return FolderRead::kFailed;
    const long n = ::syscall(SYS_getdents64, fd, records, capacity);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Removed since it was opened: gone, as if it had gone before.
      return errno == ENOENT ? FolderRead::kGone : FolderRead::kFailed;
    }
    if (n == 0) return FolderRead::kDone;
    names.reserve(names.size() + static_cast<std::size_t>(n));  // names take less than their records
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(records + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const std::size_t length = std::strlen(name);
      listed.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(length), 0, 0,
                        true, false});
      names.append(name, length + 1);
    }
  }
}

bool StatFolderNames(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed,
                     const MountTable& mounts, const std::atomic<bool>* stop) {
  struct stat st;
  for (ListedName& s : listed) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const char* name = names + s.offset;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {  // gone since it was listed
        s.listed = false;
        continue;
      }
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) {
        if (mounts.IsOnPseudoFilesystem(st.st_dev, fd, name)) {
          s.listed = false;
          continue;
        }
        s.mountPoint = true;
      }
      s.attribute = kListedFolder;
    } else {
      s.attribute = kListedFile;
      s.size = static_cast<std::int64_t>(st.st_size);
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) s.attribute |= kListedReadOnly;
    if (name[0] == '.') s.attribute |= kListedHidden;
  }
  return true;
}

}  // namespace quennet
