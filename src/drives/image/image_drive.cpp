#include "drives/image/image_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives/image/partition_table.h"

namespace quennet {
namespace {

struct ImageDirectory : Directory {
  ~ImageDirectory() override {
    // Let go of a long chain of parents one by one, not by recursion.
    std::shared_ptr<ImageDirectory> up = std::move(parent);
    while (up && up.use_count() == 1) {
      std::shared_ptr<ImageDirectory> next = std::move(up->parent);
      up = std::move(next);
    }
  }
  std::shared_ptr<ImageDirectory> parent;
  std::uint32_t cluster = 0;  // 0 for a FAT12 or FAT16 root
};

}  // namespace

ImageDrive::ImageDrive(std::string_view path, int partition) {
  fd_ = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  Open(partition);
}

ImageDrive::ImageDrive(int fd, int partition) : fd_(fd) { Open(partition); }

ImageDrive::~ImageDrive() {
  if (fd_ >= 0) ::close(fd_);
}

void ImageDrive::Open(int partition) {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    status_ = kReadFault;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    status_ = kUnknownMedia;
    return;
  }
  status_ = FindFatVolume(fd_, static_cast<std::uint64_t>(st.st_size), partition, volume_);
}

std::int16_t ImageDrive::OpenRoot(DirectoryRef& root) {
  if (status_ != kDosSuccess) return status_;
  auto dir = std::make_shared<ImageDirectory>();
  dir->cluster = volume_->RootCluster();
  dir->endStatus = volume_->ReadRoot(dir->entries);
  if (dir->endStatus == kDosSuccess) dir->endStatus = kNoMoreFiles;
  root = std::move(dir);
  return kDosSuccess;
}

std::int16_t ImageDrive::OpenSubdirectory(const DirectoryRef& parentRef, const DirEntry& entry,
                                          DirectoryRef& child) {
  if (status_ != kDosSuccess) return status_;
  auto parent = std::static_pointer_cast<ImageDirectory>(parentRef);
  const auto cluster = static_cast<std::uint32_t>(entry.locator);
  if (!volume_->IsDataCluster(cluster)) return kSectorNotFound;
  // A directory that holds one of its own ancestors would list forever.
  for (const ImageDirectory* d = parent.get(); d != nullptr; d = d->parent.get()) {
    if (d->cluster == cluster) return kSectorNotFound;
  }
  auto dir = std::make_shared<ImageDirectory>();
  dir->cluster = cluster;
  dir->endStatus = volume_->ReadDirectory(cluster, dir->entries);
  if (dir->endStatus == kDosSuccess) dir->endStatus = kNoMoreFiles;
  dir->parent = std::move(parent);
  child = std::move(dir);
  return kDosSuccess;
}

std::int64_t ImageDrive::FreeBytes() { return status_ == kDosSuccess ? volume_->FreeBytes() : -1; }

}  // namespace quennet
