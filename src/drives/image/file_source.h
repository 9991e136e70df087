// An image file as bytes, opened read-only.
#pragma once

#include <string_view>

#include "drives/image/byte_source.h"

namespace quennet {

class FileSource : public ByteSource {
 public:
  // Takes over fd (-1 makes a source that fails every read).
  explicit FileSource(int fd);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // 0 when fd is an open regular file; else 161 (no file) or 157 (not a
  // regular file).
  std::int16_t Status() const { return status_; }

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }
  // Which file it is: its device and inode numbers (0 when it is none).
  std::uint64_t Device() const { return device_; }
  std::uint64_t Inode() const { return inode_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::int16_t status_;
};

}  // namespace quennet
