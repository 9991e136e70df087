// Opens a disk image as a drive: finds its volume by content, in the
// image itself or in a partition of its partition table.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "drives/image/byte_source.h"
#include "drives/image/image_drive.h"
#include "drives/image/volume.h"

namespace quennet {

// The volume of image: with partition 0 the disc or FAT volume the image
// itself holds (a disc first: a hybrid image is its disc), else its first
// FAT partition; with partition N, partition N (as
// ListPartitions numbers them) when it is of a FAT type. Sets volume and
// offset (where it begins in image) to what was found, usable or not;
// returns its status, or 157 when there is none.
std::int16_t FindVolume(const std::shared_ptr<const ByteSource>& image, int partition,
                        std::unique_ptr<Volume>& volume, std::uint64_t& offset);

// The image at path, or open on fd (which the drive takes over). A cue
// sheet is followed to its data track, looked up in the sheet's folder
// (folder, an open directory; -1 when there is none to look in).
std::unique_ptr<ImageDrive> OpenImageDrive(std::string_view path, int partition);
std::unique_ptr<ImageDrive> OpenImageDrive(int fd, int partition, int folder = -1);

}  // namespace quennet
