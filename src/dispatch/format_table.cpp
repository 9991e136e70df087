#include "dispatch/format_table.h"

#include <algorithm>
#include <utility>

#include "dispatch/archive_opening.h"
#include "dispatch/cue_opening.h"
#include "dispatch/disc_opening.h"
#include "formats/alcohol/mds_descriptor.h"
#include "formats/archive/archive.h"
#include "formats/bitstream/bitstream_image.h"
#include "formats/bzip2/bzip2_container.h"
#include "formats/chd/chd_container.h"
#include "formats/copyqm/copyqm_container.h"
#include "formats/gzip/gzip_container.h"
#include "formats/imagedisk/imagedisk_container.h"
#include "formats/nero/nrg_image.h"
#include "formats/qcow2/qcow2_container.h"
#include "formats/savedskf/savedskf_container.h"
#include "formats/teledisk/teledisk_container.h"
#include "formats/vdi/vdi_container.h"
#include "formats/vhd/vhd_container.h"
#include "formats/vhd/vhdx.h"
#include "formats/vmdk/vmdk_container.h"
#include "formats/xz/xz_container.h"
#include "formats/zip/zip_container.h"

namespace quennet {
namespace {

// The names an archive's only file is taken for an image by.
constexpr std::string_view kQcow2Names[] = {".qcow2", ".qcow"};
constexpr std::string_view kVhdxNames[] = {".vhdx"};
constexpr std::string_view kVdiNames[] = {".vdi"};
constexpr std::string_view kVmdkNames[] = {".vmdk"};
constexpr std::string_view kChdNames[] = {".chd"};
constexpr std::string_view kGzipNames[] = {".gz"};
constexpr std::string_view kXzNames[] = {".xz"};
constexpr std::string_view kLzmaNames[] = {".lzma"};
constexpr std::string_view kBzip2Names[] = {".bz2"};
constexpr std::string_view kImageDiskNames[] = {".imd"};
constexpr std::string_view kZipFloppyNames[] = {".imz"};
constexpr std::string_view kTeleDiskNames[] = {".td0"};
constexpr std::string_view kCopyQmNames[] = {".cqm"};
constexpr std::string_view kVhdNames[] = {".vhd"};
constexpr std::string_view kNeroNames[] = {".nrg"};

// An archive, its only image named as the table's rows name one.
Opening OpenArchiveRow(const OpeningRequest& q) { return OpenArchiveDrive(q.file, q.member, q.limits, Formats()); }

bool IsDisk(const FormatRow& row) { return row.role == FormatRole::kContainer || row.role == FormatRole::kFloppyImage; }

}  // namespace

std::span<const FormatRow> Formats() {
  using R = FormatRole;
  using Q = const OpeningRequest&;
  static constexpr FormatRow kRows[] = {
      {"cue sheet", R::kCueSheet, LooksLikeCueSheetFile, OpenCueSheet, true},
      // One probe and one open for every archive kind: the reader tells
      // them apart by their heads.
      {"zip", R::kArchive, LooksLikeArchive, OpenArchiveRow, true},
      {"7z", R::kArchive, LooksLikeArchive, OpenArchiveRow, true},
      {"RAR", R::kArchive, LooksLikeArchive, OpenArchiveRow, true},
      {"LHA", R::kArchive, LooksLikeArchive, OpenArchiveRow, true},
      {"tar", R::kArchive, LooksLikeArchive, OpenArchiveRow, true},
      {"CloneCD", R::kDiscDescriptor, LooksLikeCloneCd, OpenCloneCd, true},
      {"Alcohol", R::kDiscDescriptor, LooksLikeMds, OpenAlcohol, true},
      {"Nero", R::kDiscDescriptor, LooksLikeNrg, OpenNero, true, kNeroNames},
      {"qcow2", R::kContainer, LooksLikeQcow2, [](Q q) { return OpenQcow2(q.file, *q.backing, q.limits); }, false,
       kQcow2Names},
      // Named only to be refused.
      {"VHDX", R::kContainer, LooksLikeVhdx, [](Q q) { return OpenVhdx(q.file); }, false, kVhdxNames},
      {"VDI", R::kContainer, LooksLikeVdi, [](Q q) { return OpenVdi(q.file, q.limits); }, false, kVdiNames},
      {"VMDK", R::kContainer, LooksLikeVmdk, [](Q q) { return OpenVmdk(q.file, q.limits); }, false, kVmdkNames},
      {"CHD", R::kContainer, LooksLikeChd, [](Q q) { return OpenChd(q.file, *q.backing, q.limits); }, true, kChdNames},
      {"gzip", R::kContainer, LooksLikeGzip, [](Q q) { return OpenGzip(q.file, q.limits); }, false, kGzipNames},
      {"xz", R::kContainer, LooksLikeXz, [](Q q) { return OpenXz(q.file, q.limits); }, false, kXzNames},
      {"bzip2", R::kContainer, LooksLikeBzip2, [](Q q) { return OpenBzip2(q.file, q.limits); }, false, kBzip2Names},
      // Its header has no magic: after the others, whose magic it cannot have.
      {"LZMA", R::kContainer, LooksLikeLzma, [](Q q) { return OpenLzma(q.file, q.limits); }, false, kLzmaNames},
      {"ImageDisk", R::kFloppyImage, LooksLikeImageDisk, [](Q q) { return OpenImageDisk(q.file, q.limits); }, true,
       kImageDiskNames},
      // Named only to be refused.
      {"bitstream", R::kFloppyImage, LooksLikeBitstream, [](Q q) { return OpenBitstream(q.file); }, true},
      // A zip holding one floppy image (.imz), as a container holds it.
      {"zip", R::kFloppyImage, LooksLikeZip, [](Q q) { return OpenZip(q.file, q.limits); }, true, kZipFloppyNames},
      {"TeleDisk", R::kFloppyImage, LooksLikeTeleDisk, [](Q q) { return OpenTeleDisk(q.file, q.limits); }, true,
       kTeleDiskNames},
      {"CopyQM", R::kFloppyImage, LooksLikeCopyQm, [](Q q) { return OpenCopyQm(q.file, q.limits); }, true,
       kCopyQmNames},
      {"SaveDskF", R::kFloppyImage, LooksLikeSaveDskF, [](Q q) { return OpenSaveDskF(q.file, q.limits); }, true},
      // Last: a fixed VHD is a raw disk with a footer, which the others' headers are not.
      {"VHD", R::kContainer, LooksLikeVhd, [](Q q) { return OpenVhd(q.file, *q.backing, q.limits); }, false, kVhdNames},
      // The disk itself, read by FindVolume: a disc first, as a hybrid
      // image is its disc.
      {"ISO 9660", R::kVolume},
      {"FAT", R::kVolume},
  };
  return kRows;
}

std::span<const FormatRow> DiskFormats() {
  // The roles' order keeps them together.
  static const std::span<const FormatRow> kDisks = [] {
    const std::span<const FormatRow> all = Formats();
    const auto first = std::find_if(all.begin(), all.end(), IsDisk);
    const auto last = std::find_if_not(first, all.end(), IsDisk);
    return all.subspan(static_cast<std::size_t>(first - all.begin()), static_cast<std::size_t>(last - first));
  }();
  return kDisks;
}

}  // namespace quennet
