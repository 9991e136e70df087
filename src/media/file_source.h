// An image file as bytes, opened read-only: a regular file, or a block
// device (a floppy drive, a USB stick, a CD drive given by its device file).
#pragma once

#include "media/byte_source.h"
#include "platform/file.h"

namespace quennet {

class FileSource : public ByteSource {
 public:
  // Takes over fd (-1 makes a source that fails every read).
  explicit FileSource(int fd);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // 0 when fd is an open regular file or block device; else 161 (no file,
  // or a device whose size cannot be told) or 157 (neither of those).
  std::int16_t Status() const { return status_; }

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }
  // Which file it is (0 in both when it is none).
  FileIdentity Identity() const { return identity_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
  std::int16_t status_;
};

}  // namespace quennet
