#include "setup/image_opening.h"

#include <fcntl.h>

#include <string>

#include "drives/image/byte_window.h"
#include "drives/image/file_source.h"
#include "drives/image/partition_table.h"
#include "formats/fat/fat_volume.h"
#include "formats/iso9660/iso_volume.h"

namespace quennet {
namespace {

// The volume that starts offset bytes into image, usable or not.
std::unique_ptr<FatVolume> VolumeAt(const std::shared_ptr<const ByteSource>& image, std::uint64_t offset) {
  if (offset == 0) return std::make_unique<FatVolume>(image);
  return std::make_unique<FatVolume>(std::make_shared<ByteWindow>(image, offset));
}

}  // namespace

std::int16_t FindVolume(const std::shared_ptr<const ByteSource>& image, int partition,
                        std::unique_ptr<Volume>& volume, std::uint64_t& offset) {
  volume.reset();
  offset = 0;
  if (partition == 0) {
    // A disc that also holds a FAT volume or partitions (a hybrid image)
    // is the disc; its partitions are there by number.
    auto disc = std::make_unique<IsoVolume>(image);
    if (disc->Status() != kUnknownMedia) {
      volume = std::move(disc);
      return kDosSuccess;
    }
    auto whole = VolumeAt(image, 0);
    const std::int16_t status = whole->Status();
    if (status != kUnknownMedia) {
      volume = std::move(whole);
      return status;
    }
  }
  for (const Partition& p : ListPartitions(*image)) {
    if (!IsFatPartitionType(p.type) || (partition != 0 && p.number != partition)) continue;
    auto found = VolumeAt(image, p.start);
    const std::int16_t status = found->Status();
    volume = std::move(found);
    offset = p.start;
    return status;
  }
  return kUnknownMedia;
}

std::unique_ptr<ImageDrive> OpenImageDrive(int fd, int partition) {
  auto file = std::make_shared<FileSource>(fd);
  if (file->Status() != kDosSuccess) return std::make_unique<ImageDrive>(nullptr, file->Status());
  std::unique_ptr<Volume> volume;
  std::uint64_t offset = 0;
  const std::int16_t status = FindVolume(file, partition, volume, offset);
  if (status != kDosSuccess) volume.reset();
  return std::make_unique<ImageDrive>(std::move(volume), status);
}

std::unique_ptr<ImageDrive> OpenImageDrive(std::string_view path, int partition) {
  return OpenImageDrive(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC), partition);
}

}  // namespace quennet
