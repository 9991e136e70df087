// A FAT disk image as a DOS drive, read-only: directories in on-disk order
// with their names, attributes and sizes as stored.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "drives/drive.h"
#include "formats/fat/fat_volume.h"

namespace quennet {

class ImageDrive : public Drive {
 public:
  // The image at path; partition as FindFatVolume takes it.
  ImageDrive(std::string_view path, int partition);
  // The image open on fd, which the drive takes over.
  ImageDrive(int fd, int partition);
  ~ImageDrive() override;
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;

  // 0 when the image holds a usable FAT volume, else its status.
  std::int16_t Status() const { return status_; }

  std::int16_t OpenRoot(DirectoryRef& root) override;
  std::int16_t OpenSubdirectory(const DirectoryRef& parent, const DirEntry& entry,
                                DirectoryRef& child) override;
  std::int64_t FreeBytes() override;

 private:
  void Open(int partition);

  int fd_ = -1;
  std::int16_t status_ = kReadFault;
  std::unique_ptr<FatVolume> volume_;
};

}  // namespace quennet
