#include "drives/host/host_directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace quennet {

std::int16_t HostDirectoryReader::ListNames(HostDirectory& dir, const std::atomic<bool>* stop) {
  if (buffer_.size() < bufferBytes_) buffer_.resize(bufferBytes_);
  scanned_.clear();
  dir.names.clear();
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return kAccessDenied;
    const long n = ::syscall(SYS_getdents64, dir.Fd(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Removed since it was opened: gone, as if it had gone before.
      return errno == ENOENT ? kPathNotFound : kAccessDenied;
    }
    if (n == 0) return kDosSuccess;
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
}

std::int16_t HostDirectoryReader::StatNames(HostDirectory& dir, const std::atomic<bool>* stop) {
  struct stat st;
  for (Scanned& s : scanned_) {
    if (stop && stop->load(std::memory_order_relaxed)) return kAccessDenied;
    const char* name = dir.names.data() + s.offset;
    if (::fstatat(dir.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {  // gone since it was listed
        s.listed = false;
        continue;
      }
      return kAccessDenied;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dir.device) {
        if (mounts_.IsOnPseudoFilesystem(st.st_dev, dir.Fd(), name)) {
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
  return kDosSuccess;
}

// Sorts keys by the bytes of their names from position depth on, sixteen
// bytes at a time as two numbers: only names that tie on those go on to
// the next sixteen, so long shared prefixes cost no byte-wise compares.
void HostDirectoryReader::SortByName(SortKey* first, SortKey* last, std::size_t depth, const char* names) {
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

void HostDirectoryReader::MakeEntries(HostDirectory& dir, bool isRoot) {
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

  const std::size_t count = order_.size() + (isRoot ? 0 : 2);
  dir.uniqueNames = true;  // the aliases saw to it
  dir.entries.clear();
  dir.entries.reserve(count);
  dir.hostEntries.clear();
  dir.hostEntries.reserve(count);
  if (!isRoot) {
    for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
      DirEntry& e = dir.entries.emplace_back();
      e.attribute = kDirectory;
      e.SetName(dots);
      dir.hostEntries.emplace_back();
    }
  }
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const DosName& dosName = dosNames_[k];
    if (dosName.length == 0) continue;  // no alias was left for it
    const Scanned& s = scanned_[order_[k].index];
    DirEntry& e = dir.entries.emplace_back();
    e.size = s.size;
    e.attribute = s.attribute;
    e.nameLength = dosName.length;
    std::memcpy(e.name, dosName.text, sizeof e.name);
    dir.hostEntries.push_back({s.offset, s.length, s.mountPoint});
  }
}

}  // namespace quennet
