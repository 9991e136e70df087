#include "drives/image/file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drives/dos_status.h"

namespace quennet {

FileSource::FileSource(int fd) : fd_(fd), status_(kReadFault) {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
  if (!S_ISREG(st.st_mode)) {
    status_ = kUnknownMedia;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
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
