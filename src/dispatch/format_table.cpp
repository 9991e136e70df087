#include "dispatch/format_table.h"

#include <utility>
#include <vector>

#include "formats/bitstream/bitstream_image.h"
#include "formats/chd/chd_container.h"
#include "formats/copyqm/copyqm_container.h"
#include "formats/gzip/gzip_container.h"
#include "formats/imagedisk/imagedisk_container.h"
#include "formats/qcow2/qcow2_container.h"
#include "formats/savedskf/savedskf_container.h"
#include "formats/teledisk/teledisk_container.h"
#include "formats/vdi/vdi_container.h"
#include "formats/vhd/vhd_container.h"
#include "formats/vhd/vhdx.h"
#include "formats/vmdk/vmdk_container.h"
#include "formats/zip/zip_container.h"

namespace quennet {

std::span<const FormatRow> Formats() {
  using R = FormatRole;
  static constexpr FormatRow kRows[] = {
      {"cue sheet", R::kCueSheet, {}, true},
      {"zip", R::kArchive, {}, true},
      {"7z", R::kArchive, {}, true},
      {"RAR", R::kArchive, {}, true},
      {"LHA", R::kArchive, {}, true},
      {"tar", R::kArchive, {}, true},
      {"CloneCD", R::kDiscDescriptor, {}, true},
      {"Alcohol", R::kDiscDescriptor, {}, true},
      {"Nero", R::kDiscDescriptor, {}, true},
      {"qcow2",
       R::kContainer,
       {LooksLikeQcow2, [](std::shared_ptr<const ByteSource> file, BackingFiles& backing,
                           const ContainerLimits& limits) { return OpenQcow2(std::move(file), backing, limits); }}},
      // Named only to be refused.
      {"VHDX",
       R::kContainer,
       {LooksLikeVhdx, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                          const ContainerLimits&) { return OpenVhdx(std::move(file)); }}},
      {"VDI",
       R::kContainer,
       {LooksLikeVdi, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                         const ContainerLimits& limits) { return OpenVdi(std::move(file), limits); }}},
      {"VMDK",
       R::kContainer,
       {LooksLikeVmdk, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                          const ContainerLimits& limits) { return OpenVmdk(std::move(file), limits); }}},
      {"CHD",
       R::kContainer,
       {LooksLikeChd, [](std::shared_ptr<const ByteSource> file, BackingFiles& backing,
                         const ContainerLimits& limits) { return OpenChd(std::move(file), backing, limits); }},
       true},
      {"gzip",
       R::kContainer,
       {LooksLikeGzip, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                          const ContainerLimits& limits) { return OpenGzip(std::move(file), limits); }}},
      {"ImageDisk",
       R::kFloppyImage,
       {LooksLikeImageDisk, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                               const ContainerLimits& limits) { return OpenImageDisk(std::move(file), limits); }},
       true},
      // Named only to be refused.
      {"bitstream",
       R::kFloppyImage,
       {LooksLikeBitstream, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                               const ContainerLimits&) { return OpenBitstream(std::move(file)); }},
       true},
      // A zip holding one floppy image (.imz), as a container holds it.
      {"zip",
       R::kFloppyImage,
       {LooksLikeZip, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                         const ContainerLimits& limits) { return OpenZip(std::move(file), limits); }},
       true},
      {"TeleDisk",
       R::kFloppyImage,
       {LooksLikeTeleDisk, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                              const ContainerLimits& limits) { return OpenTeleDisk(std::move(file), limits); }},
       true},
      {"CopyQM",
       R::kFloppyImage,
       {LooksLikeCopyQm, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                            const ContainerLimits& limits) { return OpenCopyQm(std::move(file), limits); }},
       true},
      {"SaveDskF",
       R::kFloppyImage,
       {LooksLikeSaveDskF, [](std::shared_ptr<const ByteSource> file, BackingFiles&,
                              const ContainerLimits& limits) { return OpenSaveDskF(std::move(file), limits); }},
       true},
      // Last: a fixed VHD is a raw disk with a footer, which the others' headers are not.
      {"VHD", R::kContainer, {LooksLikeVhd, OpenVhd}},
      // The disk itself: a disc first, as a hybrid image is its disc.
      {"ISO 9660", R::kVolume, {}},
      {"FAT", R::kVolume, {}},
  };
  return kRows;
}

std::span<const ContainerFormat> KnownContainers() {
  static const std::vector<ContainerFormat> kDisks = [] {
    std::vector<ContainerFormat> disks;
    for (const FormatRow& row : Formats()) {
      if (row.disk.looks != nullptr) disks.push_back(row.disk);
    }
    return disks;
  }();
  return kDisks;
}

}  // namespace quennet
