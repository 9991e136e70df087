// libFuzzer target for the disk image reader: any bytes as an image,
// opened as a drive and walked whole, free space included.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "setup/image_opening.h"

namespace {

// Bounds that keep one input quick; the reader itself must not need them.
constexpr int kMaxDepth = 64;
int directoriesLeft = 0;

void Walk(const quennet::DirectoryRef& dir, int depth) {
  if (depth > kMaxDepth) return;
  for (std::size_t i = 0; i < dir->entries.size(); ++i) {
    const quennet::DirEntry& e = dir->entries[i];
    if (!(e.attribute & quennet::kDirectory) || e.Name() == "." || e.Name() == ".." || --directoriesLeft < 0) {
      continue;
    }
    quennet::DirectoryRef child;
    if (dir->OpenSubdirectory(i, child) == quennet::kDosSuccess) Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  // The first byte picks the partition, so that partition tables are tried too.
  const int partition = size > 0 && (data[0] & 1) ? 5 : 0;
  const auto drive = quennet::OpenImageDrive(fd, partition);
  quennet::DirectoryRef root;
  if (drive->OpenRoot(root) == quennet::kDosSuccess) {
    directoriesLeft = 2000;
    Walk(root, 0);
  }
  drive->FreeBytes();
  return 0;
}
