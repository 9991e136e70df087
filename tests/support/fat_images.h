// What the end-to-end tests of FAT images share: images made with
// dosfstools and mtools (one tree on each FAT type, a partitioned disk, the
// tree a broken walk starts from), what mdir reads of them, and the bytes
// of a volume found and patched by its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet::testing {

// The parts of a sparse file that hold data, as (offset, length).
std::vector<std::pair<std::uint64_t, std::size_t>> DataExtents(const std::string& path);

// Copies an image leaving its holes holes.
void CopySparse(const std::string& from, const std::string& to);

// The layout of a FAT volume as its boot sector gives it, to find what to
// patch.
struct Volume {
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reserved = 0, fats = 0;
  std::uint32_t rootEntries = 0, fatSectors = 0, rootCluster = 0, clusterCount = 0;
  int fatBits = 0;

  static Volume Of(const std::string& path, std::uint64_t offset = 0) {
    const std::string boot = ReadBytes(path, offset, 512);
    const auto at = [&](std::size_t p, int n) { return ULe(std::string_view(boot).substr(p, n)); };
    Volume v;
    v.path = path;
    v.offset = offset;
    v.bytesPerSector = at(11, 2);
    v.sectorsPerCluster = at(13, 1);
    v.reserved = at(14, 2);
    v.fats = at(16, 1);
    v.rootEntries = at(17, 2);
    const std::uint32_t total = at(19, 2) != 0 ? at(19, 2) : at(32, 4);
    v.fatSectors = at(22, 2) != 0 ? at(22, 2) : at(36, 4);
    const std::uint32_t rootSectors = (v.rootEntries * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
    v.clusterCount = (total - v.reserved - v.fats * v.fatSectors - rootSectors) / v.sectorsPerCluster;
    // FAT32 by its layout: no fixed root, no 16-bit FAT size.
    const bool fat32 = v.rootEntries == 0 && at(22, 2) == 0;
    v.fatBits = fat32 ? 32 : v.clusterCount < 4085 ? 12 : 16;
    v.rootCluster = v.fatBits == 32 ? at(44, 4) : 0;
    return v;
  }

  std::uint64_t FatStart(std::uint32_t copy) const {
    return offset + std::uint64_t{reserved + copy * fatSectors} * bytesPerSector;
  }
  std::uint64_t ClusterStart(std::uint32_t cluster) const {
    const std::uint32_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    return FatStart(fats) + std::uint64_t{rootSectors} * bytesPerSector +
           std::uint64_t{cluster - 2} * sectorsPerCluster * bytesPerSector;
  }

  // The entry of cluster in the first FAT.
  std::uint32_t Fat(std::uint32_t cluster) const {
    switch (fatBits) {
      case 12: {
        const std::uint32_t v = ULe(ReadBytes(path, FatStart(0) + cluster + cluster / 2, 2));
        return (cluster & 1) ? v >> 4 : v & 0xFFF;
      }
      case 16: return ULe(ReadBytes(path, FatStart(0) + cluster * 2, 2));
      default: return ULe(ReadBytes(path, FatStart(0) + cluster * 4, 4)) & 0x0FFFFFFF;
    }
  }

  // Sets the FAT entry of cluster in one copy of the FAT.
  void SetFatIn(std::uint32_t copy, std::uint32_t cluster, std::uint32_t value) const {
    switch (fatBits) {
      case 12: {
        const std::uint64_t at = FatStart(copy) + cluster + cluster / 2;
        std::uint32_t v = ULe(ReadBytes(path, at, 2));
        v = (cluster & 1) ? (v & 0x000F) | ((value & 0xFFF) << 4) : (v & 0xF000) | (value & 0xFFF);
        WriteBytes(path, at, Le(v, 2));
        break;
      }
      case 16: WriteBytes(path, FatStart(copy) + cluster * 2, Le(value, 2)); break;
      default: {
        const std::uint64_t at = FatStart(copy) + cluster * 4;
        const std::uint32_t high = ULe(ReadBytes(path, at, 4)) & 0xF0000000;
        WriteBytes(path, at, Le(high | (value & 0x0FFFFFFF), 4));
      }
    }
  }
  // ... and in every copy.
  void SetFat(std::uint32_t cluster, std::uint32_t value) const {
    for (std::uint32_t copy = 0; copy < fats; ++copy) SetFatIn(copy, cluster, value);
  }
  std::uint32_t BadCluster() const { return fatBits == 12 ? 0xFF7 : fatBits == 16 ? 0xFFF7 : 0x0FFFFFF7; }

  std::vector<std::uint32_t> Chain(std::uint32_t first) const {
    const std::uint32_t end = fatBits == 12 ? 0xFF8 : fatBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = first; c >= 2 && c < end && chain.size() <= clusterCount; c = Fat(c)) {
      chain.push_back(c);
    }
    return chain;
  }
};

// The one directory entry with this 11-byte name and attribute; its
// position in the image.
std::uint64_t FindEntry(const std::string& path, std::string_view name11, std::uint8_t attribute);

// The first cluster of the directory entry at entry, and its change.
std::uint32_t EntryCluster(const std::string& path, std::uint64_t entry);
void SetEntryCluster(const std::string& path, std::uint64_t entry, std::uint32_t cluster);

inline constexpr std::uint64_t kSector = 512;

// Fills one FAT volume (an image, or the volume at offset bytes into it)
// through mtools, from host files made on the way.
class Filler {
 public:
  Filler(const TempFolder& t, const std::string& image, std::uint64_t offset = 0)
      : t_(t), volume_(offset == 0 ? image : image + "@@" + std::to_string(offset)) {}

  // A file of size bytes at target ("::DOS/X.COM").
  void Copy(std::int64_t size, const std::string& target) {
    const std::string host = "host-" + std::to_string(++made_);
    t_.MakeFile(host, size);
    M({"mcopy", t_ / host, target});
  }
  // count files named prefix001.DAT on into dir, file i of i * step bytes.
  void CopyMany(const std::string& dir, const std::string& prefix, int count, std::int64_t step) {
    const std::string folder = "hosts-" + std::to_string(++made_);
    t_.MakeFolder(folder);
    std::vector<std::string> args{"mcopy"};
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%03d.DAT", prefix.c_str(), i);
      t_.MakeFile(folder + "/" + name, i * step);
      args.push_back(t_ / (folder + "/" + name));
    }
    args.push_back(dir);
    M(args);
  }
  void Dirs(std::vector<std::string> targets) {
    targets.insert(targets.begin(), "mmd");
    M(targets);
  }
  void Attrib(const std::string& flags, const std::string& target) {
    std::vector<std::string> args{"mattrib"};
    for (char f : flags) args.push_back(std::string("+") + f);
    args.push_back(target);
    M(args);
  }
  void Delete(const std::string& target) { M({"mdel", target}); }
  void RemoveDir(const std::string& target) { M({"mrd", target}); }
  void Label(const std::string& label) { M({"mlabel", "::" + label}); }

 private:
  void M(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-i", volume_});
    Tool(args);
  }

  const TempFolder& t_;
  std::string volume_;
  int made_ = 0;
};

// One partition table entry: its type, first sector (from where its table
// counts) and length in sectors.
struct Slot {
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t sectors;
};

// Writes a partition table of slots into sector, with its signature.
void WriteTable(const std::string& path, std::uint64_t sector, const std::vector<Slot>& slots);

// The tree of the volume named ("IMAGE" or "IMAGE@@OFFSET"), from
// mdir's recursive listing of everything, hidden and system files too.
DriveContents ReadWithMdir(const std::string& volume);

struct FatKind {
  int bits;
  std::int64_t kib;
  int sectorsPerCluster;
  bool labelLater;  // mlabel after the files, else mkfs.fat -n
};

void PrintTo(const FatKind& k, std::ostream* os);

// A deep tree, long names beside 8.3 names, hidden, system and read-only
// files, hidden and system directories, a volume label, deleted files and
// directories in the middle of their directories, and a directory of
// several clusters that mtools grows between the files it writes.
void MakeStandardTree(const TempFolder& t, const std::string& image, const FatKind& kind);

inline constexpr std::uint32_t kPrimaryStart = 2048, kPrimarySectors = 8192;  // FAT16, 4 MiB
inline constexpr std::uint32_t kExtendedStart = 10240;
// Each logical drive: its table, 2048 sectors of gap, 4096 sectors of FAT12.
inline constexpr std::uint32_t kLogicalSpan = 6144, kLogicalGap = 2048, kLogicalSectors = 4096;
inline constexpr int kLogicalCount = 3;
inline constexpr std::uint32_t kExtendedSectors = kLogicalCount * kLogicalSpan;
inline constexpr std::uint64_t kDiskBytes = std::uint64_t{kExtendedStart + kExtendedSectors} * kSector;

constexpr std::uint32_t LogicalTable(int k) { return kExtendedStart + static_cast<std::uint32_t>(k) * kLogicalSpan; }
constexpr std::uint64_t LogicalOffset(int k) { return std::uint64_t{LogicalTable(k) + kLogicalGap} * kSector; }

// A primary FAT16 partition in slot 1 (of type firstType), an extended
// partition in slot 2 with three logical FAT12 drives chained behind it.
void MakeDisk(const TempFolder& t, const std::string& image, std::uint8_t firstType);

// The tree every broken walk starts from. SUB holds ".", ".." and 46 files
// (file i of i bytes) in exactly three clusters of 16 entries, so reading
// it must follow its chain to the end.
inline constexpr std::string_view kWalkTree = R"(
Root Dir            1      10
   SUB                 46     1081
   TREE                1      3
      KID                 1      4
         GRAND               1      5
   LAST                1      7
)";

// Makes the tree above on a floppy of FAT12 (bits 12) or a FAT32 image of
// one-sector clusters (bits 32).
void MakeWalkTree(const TempFolder& t, const std::string& image, int bits);

}  // namespace quennet::testing
