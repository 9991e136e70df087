// Files opened to be read as images, and the folders that hold them, by
// descriptor: opened relative to a folder, read at an offset, told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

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

// Closes fd when it is one (-1 is none).
void CloseDescriptor(int fd);

// The folder that names relative to the working directory are opened from.
inline constexpr int kWorkingFolder = -100;

// What an open descriptor is to the program: a regular file or a block
// device is an image; a FIFO, a socket or a character device is neither
// an image nor a folder.
enum class FileKind { kImage, kFolder, kOther };
FileKind KindOf(int fd);
// What path names, following links; false when it cannot be told.
bool KindAtPath(const std::string& path, FileKind& kind);

// Opens name, relative to folder (an open directory, or kWorkingFolder),
// to read as an image or look in as a folder: without waiting (a FIFO
// opens at once), never as the controlling terminal, closed on exec. Only
// a regular file, a block device or a folder is opened at all, since the
// open alone of a device may act (rewind a tape, start a watchdog):
// anything else is -1 with kNotRegularOrDevice. The name may change before
// the open: what it opened is to be told by KindOf (FileSource does). On
// failure -1, and LastPlatformError() says why (as for every open here).
int OpenForReading(int folder, const char* name);
// Opens the folder name, relative to folder, to open names from; -1 when
// it is no folder or cannot be opened.
int OpenFolder(int folder, const char* name);

// Opens the folder name in folder, never through a link; -1 when it is no
// folder, a link (kLink) or cannot be opened.
int OpenSubfolder(int folder, const char* name);
// The device the open file fd lies on; false when it cannot be told.
bool DeviceOf(int fd, std::uint64_t& device);
// The bytes the open file fd takes on its volume; 0 when it cannot be told.
std::int64_t AllocatedBytesOf(int fd);

// How OpenBeneath resolves a name.
enum class Resolution { kKernel, kWalk };

// OpenForReading of name beneath folder: a symbolic link is followed only
// while where it leads stays inside folder (a link that leaves it, an
// absolute one or a ".." above folder is -1 with kOutsideFolder). With
// kKernel the kernel resolves it (openat2), where it can; kWalk, and a
// kernel without openat2, resolve it here one component at a time.
int OpenBeneath(int folder, std::string_view name, Resolution resolution = Resolution::kKernel);

// The first name in folder that is name but for ASCII case; false when
// there is none (kNotFound) or folder cannot be read.
bool FindNameIgnoringCase(int folder, const std::string& name, std::string& found);

// Which file an open descriptor is: equal for two opens of one file, 0 in
// both when it cannot be told.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class ImageCheck { kImage, kNotAnImage, kUnreadable };
// Readies fd to be read as an image: a regular file or a block device,
// its size in bytes (a device's is where its end lies) and identity set,
// its reads made to wait for their data. kNotAnImage for anything else;
// kUnreadable when it cannot be told or readied (identity is then unset).
ImageCheck PrepareImage(int fd, std::uint64_t& size, FileIdentity& identity);
// Reads size bytes at offset of fd, going on after a short or interrupted
// read; false on failure or at the end of the file.
bool ReadFileAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);

}  // namespace quennet
