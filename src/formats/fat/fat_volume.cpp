#include "formats/fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "formats/fat/floppy_formats.h"
#include "media/byte_order.h"
#include "media/failure.h"

namespace quennet {
namespace {

// DOS keeps a directory to 65,536 entries; a longer chain is a broken one.
constexpr std::uint64_t kMaxDirectoryBytes = 65536 * 32;

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The figures of a BIOS parameter block.
struct Bpb {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fats = 0;
  std::uint32_t rootEntries = 0;
  std::uint64_t totalSectors = 0;
  std::uint32_t fat16Sectors = 0;  // the FAT's size in 16 bits; 0 in the FAT32 layout
  std::uint32_t fat32Sectors = 0;  // the FAT32 layout's FAT size
  std::uint32_t rootCluster = 0;   // FAT32
};

// The BPB of boot; false when it holds none (DOS 1 wrote none there: the
// bytes are code or zeros), its fields out of every range a FAT volume has.
bool ReadBpb(const unsigned char* boot, Bpb& bpb) {
  bpb.bytesPerSector = Le16(boot + 11);
  bpb.sectorsPerCluster = boot[13];
  bpb.reservedSectors = Le16(boot + 14);
  bpb.fats = boot[16];
  bpb.rootEntries = Le16(boot + 17);
  bpb.totalSectors = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
  bpb.fat16Sectors = Le16(boot + 22);
  bpb.fat32Sectors = Le32(boot + 36);
  bpb.rootCluster = Le32(boot + 44);
  const std::uint32_t media = boot[21];
  return bpb.bytesPerSector >= 512 && bpb.bytesPerSector <= 4096 && PowerOfTwo(bpb.bytesPerSector) &&
         PowerOfTwo(bpb.sectorsPerCluster) && bpb.sectorsPerCluster <= 128 && bpb.reservedSectors != 0 &&
         bpb.fats != 0 && bpb.fats <= 4 && (media >= 0xF8 || media == 0xF0);
}

// The BPB DOS gave a floppy of format.
Bpb BpbOf(const FloppyFormat& format) {
  Bpb bpb;
  bpb.bytesPerSector = kFloppySectorBytes;
  bpb.sectorsPerCluster = format.sectorsPerCluster;
  bpb.reservedSectors = kFloppyReservedSectors;
  bpb.fats = kFloppyFats;
  bpb.rootEntries = format.rootEntries;
  bpb.totalSectors = format.Sectors();
  bpb.fat16Sectors = format.fatSectors;
  return bpb;
}

// The BPB of the volume in source, or the one DOS gave a floppy without
// one; fails with 161 when there is no boot sector to read, 157 when it
// is none of FAT.
Failure ReadBoot(const ByteSource& source, Bpb& bpb) {
  unsigned char boot[512];
  const std::uint64_t fileSize = source.Size();
  if (fileSize < sizeof boot) return Unreadable("the file is too short for a boot sector", kReadFault);
  if (!source.ReadAt(0, boot, sizeof boot)) return Unreadable("the boot sector cannot be read", kReadFault);
  if (ReadBpb(boot, bpb)) return {};
  // A floppy without one is read as DOS read it: by the media byte that
  // begins its FAT in the second sector (two bytes of 0xFF follow it), and
  // by its size. A BPB that can be read always comes first.
  unsigned char fatStart[3];
  const FloppyFormat* format =
      source.ReadAt(kFloppySectorBytes, fatStart, sizeof fatStart) && fatStart[1] == 0xFF && fatStart[2] == 0xFF
          ? FloppyFormatOf(fatStart[0], fileSize)
          : nullptr;
  if (format == nullptr) return Unreadable("no FAT boot sector");
  bpb = BpbOf(*format);
  return {};
}

// Where a volume's FATs, root and clusters lie, in sectors.
struct Layout {
  int fatBits = 0;
  std::uint32_t rootCluster = 0;  // FAT32
  std::uint64_t fatSectors = 0;
  std::uint64_t rootSectors = 0;
  std::uint64_t firstData = 0;
  std::uint64_t clusters = 0;
};

// The layout bpb gives; false when its figures contradict each other.
bool LayOut(const Bpb& bpb, Layout& layout) {
  const std::uint64_t bps = bpb.bytesPerSector;
  // The layout makes a volume FAT32, as Linux reads it: no fixed root, and
  // the FAT's size in 32 bits only. A fixed root and a 16-bit FAT size make
  // it FAT12 or FAT16, by its cluster count.
  if ((bpb.rootEntries == 0) != (bpb.fat16Sectors == 0)) return false;
  const bool fat32 = bpb.fat16Sectors == 0;
  layout.fatSectors = fat32 ? bpb.fat32Sectors : bpb.fat16Sectors;
  layout.rootSectors = (std::uint64_t{bpb.rootEntries} * 32 + bps - 1) / bps;
  layout.firstData = bpb.reservedSectors + bpb.fats * layout.fatSectors + layout.rootSectors;
  if (layout.fatSectors == 0 || bpb.totalSectors <= layout.firstData) return false;
  layout.clusters = (bpb.totalSectors - layout.firstData) / bpb.sectorsPerCluster;
  if (fat32) {
    layout.fatBits = 32;
    layout.rootCluster = bpb.rootCluster;
    if (layout.clusters > 0x0FFFFFF5) return false;
  } else {
    layout.fatBits = layout.clusters < 4085 ? 12 : 16;
    if (layout.clusters >= 65525) return false;
  }
  // The FAT must have an entry for every cluster.
  return (layout.clusters + 2) * static_cast<std::uint64_t>(layout.fatBits) <= layout.fatSectors * bps * 8;
}

}  // namespace

FatVolume::FatVolume(std::shared_ptr<const ByteSource> source, const FatLimits& limits)
    : source_(std::move(source)), limits_(limits), directoryStarts_(limits.maxDirectories) {
  Mount();
}

void FatVolume::Mount() {
  Bpb bpb;
  if (Failure failed = ReadBoot(*source_, bpb)) return Refuse(failed.status, std::move(failed.reason));
  constexpr const char* kContradiction = "the boot sector's figures contradict each other";
  Layout layout;
  const bool laidOut = LayOut(bpb, layout);
  fatBits_ = layout.fatBits;
  rootCluster_ = layout.rootCluster;
  if (!laidOut) return Refuse(kUnknownMedia, kContradiction);

  const std::uint64_t bps = bpb.bytesPerSector;
  const std::uint64_t reserved = bpb.reservedSectors;
  bytesPerSector_ = bps;
  bytesPerCluster_ = bps * bpb.sectorsPerCluster;
  clusterCount_ = static_cast<std::uint32_t>(layout.clusters);
  rootStart_ = (reserved + bpb.fats * layout.fatSectors) * bps;
  rootBytes_ = static_cast<std::uint32_t>(layout.rootSectors * bps);
  dataStart_ = layout.firstData * bps;
  if (fatBits_ == 32 && !IsDataCluster(rootCluster_)) return Refuse(kUnknownMedia, kContradiction);
  // An image may end before its volume does (archives cut off an unused
  // end), but without the whole first FAT neither the chains nor the free
  // space can be told.
  if ((reserved + layout.fatSectors) * bps > source_->Size()) {
    return Refuse(kReadFault, "the first FAT lies past the end of the file");
  }

  // A FAT that fits the cache is read whole here; a larger one, as far as
  // the cache holds, and the rest when a chain leads there.
  fat_ = std::make_unique<FatTable>(source_, std::uint64_t{reserved} * bps, fatBits_, clusterCount_, limits_);
  if (!fat_->Load()) {
    fat_.reset();
    return Refuse(kReadFault, "the first FAT cannot be read");
  }
  if (fatBits_ == 32) directoryStarts_.Add(rootCluster_);
  status_ = kDosSuccess;
}

bool FatVolume::ReadFilled(std::uint64_t offset, unsigned char* data, std::size_t size, std::size_t& inFile) const {
  const std::uint64_t fileSize = source_->Size();
  inFile = offset >= fileSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset));
  std::memset(data + inFile, 0, size - inFile);
  return inFile == 0 || source_->ReadAt(offset, data, inFile);
}

void FatVolume::Refuse(std::int16_t status, std::string problem) {
  status_ = status;
  problem_ = std::move(problem);
}

std::string FatVolume::Kind() const {
  if (status_ != kDosSuccess) return {};
  return "FAT" + std::to_string(fatBits_);
}

std::size_t FatVolume::ParseEntries(const unsigned char* data, std::size_t size, VolumeListing& listing) const {
  for (std::size_t at = 0; at + 32 <= size; at += 32) {
    const unsigned char* e = data + at;
    if (e[0] == 0x00) return at;  // nothing follows
    if (e[0] == 0xE5) continue;   // deleted
    const std::uint8_t attribute = e[11];
    if ((attribute & 0x3F) == 0x0F) continue;  // a piece of a long name
    char name[kDosNameLength];
    std::size_t length = 0;
    std::size_t base = 8;
    while (base > 0 && e[base - 1] == ' ') --base;
    for (std::size_t i = 0; i < base; ++i) name[length++] = static_cast<char>(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
    std::size_t ext = 3;
    while (ext > 0 && e[8 + ext - 1] == ' ') --ext;
    if (ext > 0) {
      name[length++] = '.';
      for (std::size_t i = 0; i < ext; ++i) name[length++] = static_cast<char>(e[8 + i]);
    }
    DirEntry& entry = listing.entries.emplace_back();
    entry.attribute = attribute;
    entry.size = Le32(e + 28);
    entry.SetName({name, length});
    listing.starts.push_back(Le16(e + 26) | (fatBits_ == 32 ? std::uint32_t{Le16(e + 20)} << 16 : 0));
  }
  return size;
}

std::int16_t FatVolume::ReadRoot(VolumeListing& listing) {
  if (status_ != kDosSuccess) return status_;
  if (fatBits_ == 32) return ReadChain(rootCluster_, listing);
  std::vector<unsigned char> data(rootBytes_);
  std::size_t inFile = 0;
  if (!ReadFilled(rootStart_, data.data(), data.size(), inFile)) return kReadFault;
  const std::size_t end = ParseEntries(data.data(), data.size(), listing);
  // A sector wholly past the end of the file that the reading reached may
  // have held entries: what they were is not known. One the end cuts is
  // taken as read, its missing bytes as zeros.
  const std::size_t sectorsInFile = (inFile + bytesPerSector_ - 1) / bytesPerSector_ * bytesPerSector_;
  return sectorsInFile < data.size() && end >= sectorsInFile ? kReadFault : kDosSuccess;
}

std::int16_t FatVolume::ReadDirectory(std::uint64_t cluster, VolumeListing& listing) {
  if (status_ != kDosSuccess) return status_;
  if (!IsDataCluster(cluster)) return kSectorNotFound;
  // Two entries that lead to one cluster would list its tree twice, and a
  // few such levels list without end.
  if (directoryStarts_.Add(static_cast<std::uint32_t>(cluster)) != ClusterSet::Added::kNew) return kSectorNotFound;
  return ReadChain(static_cast<std::uint32_t>(cluster), listing);
}

std::int16_t FatVolume::ReadChain(std::uint32_t cluster, VolumeListing& listing) {
  std::vector<unsigned char> data(bytesPerCluster_);
  std::vector<std::uint32_t> chain;  // the clusters read so far, to see a loop come round
  const std::uint32_t endOfChain = fatBits_ == 12 ? 0xFF8 : fatBits_ == 16 ? 0xFFF8 : 0x0FFFFFF8;
  for (;;) {
    // Only a cluster in use may be read: a free one holds nothing of this
    // directory, and a chain into it is broken.
    std::uint32_t next = 0;
    if (!IsDataCluster(cluster)) return kSectorNotFound;
    if (!NextCluster(cluster, next)) return kReadFault;
    if (next == 0) return kSectorNotFound;
    if (std::find(chain.begin(), chain.end(), cluster) != chain.end()) return kSectorNotFound;
    // A chain longer than a directory can be runs wild.
    if (std::uint64_t{chain.size()} * bytesPerCluster_ >= kMaxDirectoryBytes) return kSectorNotFound;
    chain.push_back(cluster);
    listing.ownAllocatedBytes += bytesPerCluster_;
    // A cluster in use past the end of the file held this directory's
    // entries, which are lost.
    std::size_t inFile = 0;
    if (!ReadFilled(dataStart_ + std::uint64_t{cluster - 2} * bytesPerCluster_, data.data(), data.size(), inFile) ||
        inFile == 0) {
      return kReadFault;
    }
    const std::size_t end = ParseEntries(data.data(), data.size(), listing);
    // An end marker the zeros past the end make is no end when the FAT has
    // the directory go on into another cluster, which lies past the end too.
    if (end < data.size()) return end >= inFile && IsDataCluster(next) ? kReadFault : kDosSuccess;
    if (next >= endOfChain) return kDosSuccess;
    cluster = next;  // checked at the top: reserved, bad or beyond the data area ends it
  }
}

std::int64_t FatVolume::FreeBytes() {
  if (status_ != kDosSuccess) return -1;
  std::uint64_t free = 0;
  if (!fat_->CountFree(free)) return -1;
  return static_cast<std::int64_t>(free * bytesPerCluster_);
}

}  // namespace quennet
