#include "drives/image/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drives/dos_status.h"

namespace quennet {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool MayOpen(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode) || S_ISDIR(mode); }

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileKind KindOf(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return FileKind::kOther;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::kImage;
  return S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

int OpenForReading(int folder, const char* name) {
  struct stat st;
  if (::fstatat(folder, name, &st, 0) != 0) return -1;
  if (!MayOpen(st.st_mode)) {
    errno = ENXIO;
    return -1;
  }
  return ::openat(folder, name, kReadFlags);
}

FileSource::FileSource(int fd) : fd_(fd), status_(kReadFault) {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    size_ = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    // A device's size is where its end lies.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return;
    size_ = static_cast<std::uint64_t>(end);
  } else {
    status_ = kUnknownMedia;
    return;
  }
  // Opened without waiting; its reads wait for their data.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)) return;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  status_ = kDosSuccess;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (status_ != kDosSuccess || offset > size_ || size_ - offset < size) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quennet
