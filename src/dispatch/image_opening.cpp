#include "dispatch/image_opening.h"

#include <string>
#include <utility>

#include "dispatch/container_opening.h"
#include "dispatch/format_table.h"
#include "formats/cdrom/raw_sectors.h"
#include "formats/fat/fat_volume.h"
#include "formats/iso9660/iso_volume.h"
#include "media/byte_window.h"
#include "media/file_source.h"
#include "media/opening.h"
#include "media/size_text.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quennet {
namespace {

// The volume that starts offset bytes into image, usable or not.
std::unique_ptr<FatVolume> VolumeAt(const std::shared_ptr<const ByteSource>& image, std::uint64_t offset) {
  if (offset == 0) return std::make_unique<FatVolume>(image);
  return std::make_unique<FatVolume>(std::make_shared<ByteWindow>(image, offset));
}

// The disc in image: in 2048-byte sectors, or in raw 2352-byte ones. A
// disc found in raw sectors makes sectors their user data, where a hybrid
// disc's partition table and partitions are too; else sectors is image.
std::unique_ptr<IsoVolume> DiscIn(const std::shared_ptr<const ByteSource>& image,
                                  std::shared_ptr<const ByteSource>& sectors) {
  sectors = image;
  auto disc = std::make_unique<IsoVolume>(image);
  if (disc->Status() != kUnknownMedia) return disc;
  const std::uint32_t dataOffset = RawDataOffset(*image, 0);
  if (dataOffset == 0) return disc;
  auto raw = std::make_shared<RawSectorSource>(image, 0, dataOffset);
  auto rawDisc = std::make_unique<IsoVolume>(raw);
  if (rawDisc->Status() == kUnknownMedia) return disc;
  sectors = std::move(raw);
  return rawDisc;
}

}  // namespace

std::int16_t FindVolume(const std::shared_ptr<const ByteSource>& image, int partition, std::unique_ptr<Volume>& volume,
                        VolumePlace& place, const PartitionLimits& limits) {
  volume.reset();
  place = VolumePlace{};
  std::shared_ptr<const ByteSource> sectors;
  auto disc = DiscIn(image, sectors);
  if (partition == 0) {
    // A disc that also holds a FAT volume or partitions (a hybrid image)
    // is the disc; its partitions are there by number.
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
  disc.reset();
  const PartitionTable table = ReadPartitionTable(*sectors, limits);
  place.table = PartitionTableName(table.kind);
  const Partition* chosen = nullptr;
  std::unique_ptr<FatVolume> found;
  for (const Partition& p : table.partitions) {
    if (p.usable && (partition != 0 ? p.number == partition : IsFatPartitionType(p))) {
      chosen = &p;
      break;
    }
  }
  if (chosen != nullptr) {
    found = VolumeAt(sectors, chosen->start);
  } else if (partition == 0) {
    // No partition says it is FAT: the first that holds a FAT volume.
    for (const Partition& p : table.partitions) {
      if (!p.usable) continue;
      auto candidate = VolumeAt(sectors, p.start);
      if (candidate->Status() != kUnknownMedia) {
        chosen = &p;
        found = std::move(candidate);
        break;
      }
    }
  }
  if (chosen == nullptr) return kUnknownMedia;
  const std::int16_t status = found->Status();
  volume = std::move(found);
  place.offset = chosen->start;
  place.partition = chosen->number;
  place.type = PartitionTypeName(*chosen);
  place.bytes = chosen->size;
  return status;
}

namespace {

std::unique_ptr<ImageDrive> Unusable(std::int16_t status, ImageDescription& description, std::string problem) {
  description.problem = std::move(problem);
  return std::make_unique<ImageDrive>(nullptr, status);
}

// The drive of a data track after a disc's first (a CD-Extra disc's second
// session) that begins at disc address address, when its volume counts
// its sectors from the disc's start; null when it does not, or address is
// not known (-1), and the track is read as any other.
std::unique_ptr<ImageDrive> DiscAddressedDrive(const std::shared_ptr<const ByteSource>& track, std::int64_t address,
                                               ImageDescription& told) {
  if (address <= 0 || address > UINT32_MAX) return nullptr;
  auto disc = DiscAddressedVolume(track, static_cast<std::uint32_t>(address));
  if (!disc) return nullptr;
  told.layers.push_back(disc->Kind() + " file system");
  return std::make_unique<ImageDrive>(std::move(disc), kDosSuccess);
}

// The bytes an image's outer layers stand for, and where they begin on
// their disc as Opening::discAddress says.
struct ImageBytes {
  std::shared_ptr<const ByteSource> image;
  std::int64_t discAddress = 0;
};

bool IsOuter(FormatRole role) {
  return role == FormatRole::kCueSheet || role == FormatRole::kArchive || role == FormatRole::kDiscDescriptor;
}

// Opens the named file as the first cue sheet, archive or disc descriptor
// of the format table whose probe holds on it (one that passes hands on to
// the next): a cue sheet or a descriptor stands for its data track, an
// archive is its own tree or the image it holds. Null, or the drive when
// that is the answer (the archive's own tree, or why the file cannot be
// read); bytes is left as it is when the file is none of them.
std::unique_ptr<ImageDrive> OpenOuterFormat(const OpeningRequest& request, int partition, ImageDescription& told,
                                            ImageBytes& bytes) {
  FormatRole found = FormatRole::kVolume;
  bool (*asked)(const ByteSource&) = nullptr;
  for (const FormatRow& row : Formats()) {
    // Rows that share a probe share its answer: it is asked once.
    if (!IsOuter(row.role) || row.probe == asked) continue;
    asked = row.probe;
    if (!row.probe(*request.file)) continue;
    // An archive's entry is asked for: a descriptor is not opened for it.
    if (!request.member.empty() && row.role == FormatRole::kDiscDescriptor) break;
    Opening opened = row.open(request);
    if (opened.passed) continue;
    told.layers.insert(told.layers.end(), opened.layers.begin(), opened.layers.end());
    if (opened.tree) {
      told.what = "archive";
      if (partition != 0) return Unusable(kUnknownMedia, told, "an archive's own tree has no partitions");
      return std::make_unique<ImageDrive>(std::move(opened.tree), kDosSuccess);
    }
    if (opened.failure.Failed() || !opened.image) {
      const std::int16_t status = opened.failure.Failed() ? opened.failure.status : kUnknownMedia;
      return Unusable(status, told, std::move(opened.failure.reason));
    }
    bytes = {std::move(opened.image), opened.discAddress};
    found = row.role;
    break;
  }
  if (!request.member.empty() && found != FormatRole::kArchive) return Unusable(kUnknownMedia, told, "not an archive");
  return nullptr;
}

// The drive of the volume on disk, or of its partition numbered partition
// (0: the one that holds FAT), its layers told.
std::unique_ptr<ImageDrive> VolumeDrive(const std::shared_ptr<const ByteSource>& disk, int partition,
                                        ImageDescription& told) {
  std::unique_ptr<Volume> volume;
  VolumePlace place;
  const std::int16_t status = FindVolume(disk, partition, volume, place);
  if (place.partition != 0) {
    told.layers.push_back(std::string(place.table) + " partition " + std::to_string(place.partition) + " (type " +
                          place.type + ", " + SizeText(place.bytes) + ")");
  } else if (!place.table.empty()) {
    told.layers.emplace_back(place.table);
  }
  if (const std::string kind = volume ? volume->Kind() : ""; !kind.empty())
    told.layers.push_back(kind + " file system");
  if (status != kDosSuccess) {
    std::string problem = volume ? volume->Problem() : std::string();
    if (problem.empty() && place.table.empty()) {
      problem = partition != 0 ? "no partition table" : "no FAT volume, CD image or partition table";
    } else if (problem.empty()) {
      problem = partition != 0 ? "no partition " + std::to_string(partition) : "no partition holding FAT";
    }
    return Unusable(status, told, std::move(problem));
  }
  return std::make_unique<ImageDrive>(std::move(volume), status);
}

// The drive of the disk inside the containers image is kept in.
std::unique_ptr<ImageDrive> ContainedDrive(const std::shared_ptr<const ByteSource>& image, int partition, int folder,
                                           const ContainerLimits& limits, ImageDescription& told) {
  Opening disk = OpenDisk(image, folder, limits);
  told.layers.insert(told.layers.end(), disk.layers.begin(), disk.layers.end());
  if (!disk.image) return Unusable(kUnknownMedia, told, disk.failure.reason);
  // A container's later data track (a CHD of a CD-Extra disc) as a
  // descriptor's: where it lies on the disc, else found from its volume.
  if (disk.discAddress != 0 && partition == 0) {
    const std::int64_t address =
        disk.discAddress > 0 ? disk.discAddress : VolumeDiscAddress(*disk.image, limits.maxVolumeSearchSectors);
    if (auto drive = DiscAddressedDrive(disk.image, address, told)) return drive;
  }
  return VolumeDrive(disk.image, partition, told);
}

// The image open on fd, called name (the last part of its path; empty
// when unknown), its companion files looked up in folder.
std::unique_ptr<ImageDrive> OpenNamedImageDrive(int fd, std::string_view name, int partition, int folder,
                                                ImageDescription* description, const ContainerLimits& limits,
                                                std::string_view member) {
  ImageDescription unused;
  ImageDescription& told = description != nullptr ? *description : unused;
  auto file = std::make_shared<FileSource>(fd);
  if (file->Status() != kDosSuccess) {
    return Unusable(
        file->Status(), told,
        file->Status() == kUnknownMedia ? "not a regular file or block device" : "the file cannot be opened");
  }
  ImageBytes bytes{file, 0};
  OpeningRequest request(file, limits);
  request.name = name;
  request.folder = folder;
  request.member = member;
  if (auto drive = OpenOuterFormat(request, partition, told, bytes)) return drive;
  if (bytes.discAddress > 0 && partition == 0) {
    if (auto drive = DiscAddressedDrive(bytes.image, bytes.discAddress, told)) return drive;
  }
  return ContainedDrive(bytes.image, partition, folder, limits, told);
}

}  // namespace

std::unique_ptr<ImageDrive> OpenImageDrive(int fd, int partition, int folder, ImageDescription* description,
                                           const ContainerLimits& limits, std::string_view member) {
  return OpenNamedImageDrive(fd, "", partition, folder, description, limits, member);
}

std::unique_ptr<ImageDrive> OpenImageDrive(int fd, std::string_view path, int partition, ImageDescription* description,
                                           const ContainerLimits& limits, std::string_view member) {
  const int folder = OpenFolder(kWorkingFolder, HostFolderOf(path).c_str());
  // Either separator: a name holding the other only loses its companions.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto drive = OpenNamedImageDrive(fd, name, partition, folder, description, limits, member);
  CloseDescriptor(folder);
  return drive;
}

std::unique_ptr<ImageDrive> OpenImageDrive(std::string_view path, int partition, ImageDescription* description,
                                           const ContainerLimits& limits) {
  const std::string file(path);
  const int fd = OpenForReading(kWorkingFolder, file.c_str());
  if (fd < 0 && LastPlatformError() == PlatformError::kNotRegularOrDevice) {
    ImageDescription unused;
    return Unusable(kUnknownMedia, description != nullptr ? *description : unused,
                    "not a regular file or block device");
  }
  return OpenImageDrive(fd, path, partition, description, limits);
}

}  // namespace quennet
