// Opens a disk image as a drive: finds its volume by content, in the
// image itself or in a partition of its partition table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drives/image/image_drive.h"
#include "media/byte_source.h"
#include "media/container.h"
#include "media/partition_table.h"
#include "media/volume.h"

namespace quennet {

// Where FindVolume found a volume, for a report of the drives.
struct VolumePlace {
  // Where the volume begins in the image (in the user data of its
  // sectors, for a disc kept in raw sectors).
  std::uint64_t offset = 0;
  // The table read, and the partition of it that holds the volume; table
  // empty and partition 0 for a disc or a volume that is the image
  // itself, or when the image holds no table; partition 0 when no
  // partition of the table was chosen.
  std::string_view table;   // "MBR", "GPT" or "hybrid MBR/GPT"
  int partition = 0;        // its number
  std::string type;         // "0x0C", "EFI system partition", or the type GUID
  std::uint64_t bytes = 0;  // its size, as the table gives it
};

// The volume of image. With partition 0: the disc or FAT volume the image
// itself holds (a disc first: a hybrid image is its disc), else the first
// partition of a FAT type, else the first partition that holds a FAT
// volume. With partition N: partition N (as ReadPartitionTable numbers
// them), read by its content whatever its type; on a disc kept in raw
// sectors the table and partitions are read in the sectors' user data,
// as behind a cue sheet. Sets volume and place to what was found, usable
// or not; returns its status, or 157 when there is none (an extended
// partition or an unusable one is none).
std::int16_t FindVolume(const std::shared_ptr<const ByteSource>& image, int partition, std::unique_ptr<Volume>& volume,
                        VolumePlace& place, const PartitionLimits& limits = {});

// What an image drive is, or why it cannot be used, for the drives report.
struct ImageDescription {
  std::string what = "image";       // "archive" when an archive's own tree is the drive
  std::vector<std::string> layers;  // outermost first: containers, the partition, the file system
  std::string problem;              // in plain words; empty when the drive can be used
};

// The image at path, or open on fd (which the drive takes over): a
// regular file or a block device, anything else refused. A cue sheet is
// followed to its data track, looked up in the sheet's folder (folder, an
// open directory; -1 when there is none to look in); backing files are
// looked up from there first. With fd and path, the folder is path's.
// limits bound what containers may hold in memory and how long a chain
// of backing files may be; when limits.interrupted stops the opening, the
// drive cannot be used. An archive is its own tree (partition must then
// be 0), or the image it holds; member, when not empty, names the entry
// of the archive that is the image.
std::unique_ptr<ImageDrive> OpenImageDrive(std::string_view path, int partition,
                                           ImageDescription* description = nullptr, const ContainerLimits& limits = {});
std::unique_ptr<ImageDrive> OpenImageDrive(int fd, int partition, int folder = -1,
                                           ImageDescription* description = nullptr, const ContainerLimits& limits = {},
                                           std::string_view member = {});
std::unique_ptr<ImageDrive> OpenImageDrive(int fd, std::string_view path, int partition,
                                           ImageDescription* description = nullptr, const ContainerLimits& limits = {},
                                           std::string_view member = {});

}  // namespace quennet
