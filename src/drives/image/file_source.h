// An image file as bytes, opened read-only: a regular file, or a block
// device (a floppy drive, a USB stick, a CD drive given by its device file).
#pragma once

#include <string_view>
#include <utility>

#include "drives/image/byte_source.h"

namespace quennet {

// A descriptor, closed when it goes unless released.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    Descriptor old(std::exchange(fd_, other.Release()));
    return *this;
  }
  ~Descriptor();
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What an open descriptor is to the program: a regular file or a block
// device is an image; a FIFO, a socket or a character device is neither
// an image nor a folder.
enum class FileKind { kImage, kFolder, kOther };
FileKind KindOf(int fd);

// Opens name, relative to folder (an open directory, or AT_FDCWD), to read
// as an image or look in as a folder: without waiting (a FIFO opens at
// once), never as the controlling terminal, closed on exec. Only a regular
// file, a block device or a folder is opened at all, since the open alone
// of a device may act (rewind a tape, start a watchdog): anything else is
// -1 with errno ENXIO. The name may change before the open: what it opened
// is to be told by KindOf (FileSource does). -1 with errno on failure.
int OpenForReading(int folder, const char* name);

// How OpenBeneath resolves a name.
enum class Resolution { kKernel, kWalk };

// OpenForReading of name beneath folder: a symbolic link is followed only
// while where it leads stays inside folder (a link that leaves it, an
// absolute one or a ".." above folder is -1 with errno EXDEV). With
// kKernel the kernel resolves it (openat2), where it can; kWalk, and a
// kernel without openat2, resolve it here one component at a time.
int OpenBeneath(int folder, std::string_view name, Resolution resolution = Resolution::kKernel);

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
