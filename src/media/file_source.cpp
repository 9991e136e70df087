/*
 * Owns a file descriptor and reads from it: PrepareImage's verdict on it becomes the status that
 * every read checks first, and the destructor closes it whatever that status is.
 */
#include "media/file_source.h"

#include "drives/dos_status.h"

namespace quennet {

FileSource::FileSource(int fd) : fd_(fd), status_(kReadFault) {
  switch (PrepareImage(fd_, size_, identity_)) {
    case ImageCheck::kImage: status_ = kDosSuccess; break;
    case ImageCheck::kNotAnImage: status_ = kUnknownMedia; break;
    // status_ keeps the kReadFault it began with.
    case ImageCheck::kUnreadable: break;
  }
}

FileSource::~FileSource() { CloseDescriptor(fd_); }

bool FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (status_ != kDosSuccess || offset > size_ || size_ - offset < size) return false;
  return ReadFileAt(fd_, offset, buffer, size);
}

}  // namespace quennet
