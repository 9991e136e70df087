#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/reader_choice.h"
#if QUENNET_LINUX_READER
#include <sys/syscall.h>
#else
#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/posix/folder_streams.h"
#endif

namespace quennet {
namespace {

// Keeps a name the folder holds ("." and ".." are not kept), ended by NUL.
inline void AppendName(const char* name, std::string& names, std::vector<ListedName>& listed) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  const std::size_t length = std::strlen(name);
  listed.push_back(
      {static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(length), 0, 0, 0, true, false});
  names.append(name, length + 1);
}

}  // namespace

#if QUENNET_LINUX_READER
FolderRead ListFolderNames(int fd, std::vector<char>& buffer, std::string& names, std::vector<ListedName>& listed,
                           const std::atomic<bool>* stop) {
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
      AppendName(d->d_name, names, listed);
    }
  }
}
#else
namespace {

std::mutex keptLock;
std::vector<std::pair<int, DIR*> > keptStreams;  // few: only while descriptors run short
std::atomic<std::size_t> keptCount{0};

// A folder removed since it was opened reads as empty on some systems,
// and fails on others: either way it has no links left.
FolderRead Ended(int fd, bool failed) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_nlink == 0) return FolderRead::kGone;
  return failed ? FolderRead::kFailed : FolderRead::kDone;
}

}  // namespace

DIR* KeptFolderStream(int fd) {
  if (keptCount.load(std::memory_order_acquire) == 0) return nullptr;
  const std::lock_guard<std::mutex> hold(keptLock);
  for (const auto& [keptFd, stream] : keptStreams) {
    if (keptFd == fd) return stream;
  }
  return nullptr;
}

void KeepFolderStream(DIR* stream) {
  const std::lock_guard<std::mutex> hold(keptLock);
  keptStreams.emplace_back(::dirfd(stream), stream);
  keptCount.store(keptStreams.size(), std::memory_order_release);
}

bool CloseKeptFolderStream(int fd) {
  if (keptCount.load(std::memory_order_acquire) == 0) return false;
  DIR* stream = nullptr;
  {
    const std::lock_guard<std::mutex> hold(keptLock);
    const auto it = std::find_if(keptStreams.begin(), keptStreams.end(), [fd](const auto& k) { return k.first == fd; });
    if (it == keptStreams.end()) return false;
    stream = it->second;
    keptStreams.erase(it);
    keptCount.store(keptStreams.size(), std::memory_order_release);
  }
  ::closedir(stream);
  return true;
}

FolderRead ListFolderNames(int fd, std::vector<char>&, std::string& names, std::vector<ListedName>& listed,
                           const std::atomic<bool>* stop) {
  // The stream reads a copy of the descriptor, which closedir closes: fd
  // stays the caller's, read from where it was. Where the process has no
  // descriptor to spare for the copy (workers hold theirs a moment), the
  // stream reads fd itself and is kept until fd is closed.
  DIR* dir = KeptFolderStream(fd);
  bool kept = dir != nullptr;
  if (!kept) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
      dir = ::fdopendir(copy);
      if (dir == nullptr) ::close(copy);
    } else if (errno == EMFILE) {
      dir = ::fdopendir(fd);
      kept = dir != nullptr;
      if (kept) KeepFolderStream(dir);
    }
  }
  if (dir == nullptr) return Ended(fd, true);
  FolderRead read = FolderRead::kDone;
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      read = FolderRead::kFailed;
      break;
    }
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      read = Ended(fd, errno != 0);
      break;
    }
    AppendName(d->d_name, names, listed);
  }
  if (!kept) ::closedir(dir);
  return read;
}
#endif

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
          s.attribute = kListedLeftOut;
          continue;
        }
        s.mountPoint = true;
      }
      s.attribute = kListedFolder;
    } else {
      s.attribute = kListedFile;
      s.size = static_cast<std::int64_t>(st.st_size);
    }
    s.allocated = static_cast<std::int64_t>(st.st_blocks) * 512;  // blocks of 512 bytes, whatever the volume's
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) s.attribute |= kListedReadOnly;
    if (name[0] == '.') s.attribute |= kListedHidden;
  }
  return true;
}

}  // namespace quennet
