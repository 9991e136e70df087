// The built quennet run on FAT images whose boot sectors are out of the
// common: floppies without a BPB or of odd sizes, FAT32 of few clusters,
// FATs that disagree, and a FAT far larger than the run's memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/fat_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::At;
using quennet::testing::DriveContents;
using quennet::testing::DriveVar;
using quennet::testing::ExpectListed;
using quennet::testing::Filler;
using quennet::testing::Head;
using quennet::testing::kSector;
using quennet::testing::Le;
using quennet::testing::Listing;
using quennet::testing::MakeWalkTree;
using quennet::testing::Outcome;
using quennet::testing::ReadBytes;
using quennet::testing::ReadWhole;
using quennet::testing::ReadWithMdir;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::RunQuennetWithin;
using quennet::testing::Tail;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::Truncate;
using quennet::testing::ULe;
using quennet::testing::Volume;
using quennet::testing::WriteBytes;

// ---------------------------------------------------------------------------
// Floppies without a BPB

// A standard floppy format with DOS's figures, as mkfs.fat makes it.
struct FloppyKind {
  std::int64_t kib;
  std::uint32_t media, rootEntries, sectorsPerCluster, fatSectors;
  std::string geometry;  // heads/sectors per track
  char wipe;             // what the jump and the BPB are overwritten with
};

// DOS 1 wrote no BPB, and DOS read such a floppy by the media byte that
// begins its FAT. A floppy of each standard format is made by mkfs.fat with
// DOS's figures and filled by mtools; with its jump and its BPB (bytes 11
// to 35) then wiped, it lists as mdir read it before. (mdir 4.0.32 reads the
// wiped 160K to 720K floppies itself, the larger ones not.)
TEST(FloppyWithoutBpb, ListsAsMdirReadItWithOne) {
  TempFolder t;
  const FloppyKind kinds[] = {
      {160, 0xFE, 64, 1, 1, "1/8", '\0'},    {180, 0xFC, 64, 1, 2, "1/9", '\xF6'},
      {320, 0xFF, 112, 2, 1, "2/8", '\0'},   {360, 0xFD, 112, 2, 2, "2/9", '\xF6'},
      {720, 0xF9, 112, 2, 3, "2/9", '\0'},   {1200, 0xF9, 224, 1, 7, "2/15", '\xF6'},
      {1440, 0xF0, 224, 1, 9, "2/18", '\0'}, {2880, 0xF0, 240, 2, 9, "2/36", '\xF6'},
  };
  for (const FloppyKind& k : kinds) {
    SCOPED_TRACE(std::to_string(k.kib) + "K");
    const std::string image = t / (std::to_string(k.kib) + ".img");
    char media[8];
    std::snprintf(media, sizeof media, "0x%02X", k.media);
    Tool({"mkfs.fat", "-C", "-F", "12", "-f", "2", "-r", std::to_string(k.rootEntries), "-s",
          std::to_string(k.sectorsPerCluster), "-S", "512", "-g", k.geometry, "-M", media, image,
          std::to_string(k.kib)});
    const Volume v = Volume::Of(image);
    ASSERT_EQ(v.bytesPerSector, 512u);
    ASSERT_EQ(v.sectorsPerCluster, k.sectorsPerCluster);
    ASSERT_EQ(v.reserved, 1u);
    ASSERT_EQ(v.fats, 2u);
    ASSERT_EQ(v.rootEntries, k.rootEntries);
    ASSERT_EQ(v.fatSectors, k.fatSectors);
    ASSERT_EQ(ReadBytes(image, 512, 3), std::string(1, static_cast<char>(k.media)) + "\xFF\xFF");
    Filler f(t, image);
    f.Copy(100, "::README.TXT");
    f.Dirs({"::GAMES", "::GAMES/SAVE", "::EMPTY"});
    f.Copy(2000, "::GAMES/PLAY.COM");
    f.Copy(7, "::GAMES/SAVE/S1.DAT");
    f.CopyMany("::GAMES/SAVE", "S", 20, 3);
    const DriveContents mdir = ReadWithMdir(image);
    ASSERT_EQ(At(mdir.root, {"GAMES", "SAVE"}).files, 21);

    WriteBytes(image, 0, std::string(3, k.wipe));
    WriteBytes(image, 11, std::string(25, k.wipe));
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
                 Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes));
  }
}

// ---------------------------------------------------------------------------
// FAT32 below 65,525 clusters

// mkfs.fat makes FAT32 of any cluster count when told to (with a warning
// below 65,525), and its layout, not its count, makes it FAT32. mtools
// (4.0.32) takes such a volume by its count and reads no tree on it, so the
// tree is written by mtools on a FAT32 volume it reads and moved, cluster by
// cluster, onto the small one; it lists as mdir read it there.
TEST(SmallFat32, IsReadByItsLayoutNotItsClusterCount) {
  TempFolder t;
  const std::string big = t / "big.img";
  MakeWalkTree(t, big, 32);
  const DriveContents mdir = ReadWithMdir(big);
  const std::string small = t / "small32.img";
  Tool({"mkfs.fat", "-C", "-F", "32", "-n", "WALK", small, "32768"});
  const Volume from = Volume::Of(big), to = Volume::Of(small);
  ASSERT_EQ(from.fatBits, 32);
  ASSERT_GE(from.clusterCount, 65525u);
  ASSERT_EQ(to.fatBits, 32);
  ASSERT_LT(to.clusterCount, 65525u);
  ASSERT_EQ(to.rootCluster, from.rootCluster);
  const std::uint32_t clusterBytes = from.bytesPerSector * from.sectorsPerCluster;
  ASSERT_EQ(to.bytesPerSector * to.sectorsPerCluster, clusterBytes);

  const std::string fat = ReadBytes(big, from.FatStart(0), std::size_t{from.fatSectors} * from.bytesPerSector);
  std::uint32_t moved = 0;
  for (std::uint32_t c = 2; c < from.clusterCount + 2; ++c) {
    const std::uint32_t next = ULe(std::string_view(fat).substr(4 * std::size_t{c}, 4)) & 0x0FFFFFFF;
    if (next == 0) continue;
    ASSERT_LT(c, to.clusterCount + 2);
    to.SetFat(c, next);
    WriteBytes(small, to.ClusterStart(c), ReadBytes(big, from.ClusterStart(c), clusterBytes));
    ++moved;
  }
  ASSERT_GT(moved, 50u);
  // With its FSInfo free count set right, dosfstools (which tells FAT32 by
  // its layout too) finds the moved volume sound.
  const std::uint32_t fsInfo = ULe(ReadBytes(small, 48, 2));
  ASSERT_EQ(ReadBytes(small, fsInfo * kSector, 4), "RRaA");
  WriteBytes(small, fsInfo * kSector + 488, Le(to.clusterCount - moved, 4));
  Tool({"fsck.fat", "-n", small});
  const std::int64_t freeBytes = mdir.freeBytes - std::int64_t{from.clusterCount - to.clusterCount} * clusterBytes;
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', small)}), Listing(mdir.root, "Root Dir", "drive A:", 'A', freeBytes));
}

// ---------------------------------------------------------------------------
// Free space

// What the first FAT says, whatever the second FAT or FAT32's FSInfo
// sector claim.
TEST(FreeSpace, CountsTheFirstFatOnly) {
  TempFolder t;
  for (int bits : {12, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    const std::string image = t / ("free" + std::to_string(bits) + ".img");
    MakeWalkTree(t, image, bits);
    const DriveContents mdir = ReadWithMdir(image);
    const Volume v = Volume::Of(image);
    ASSERT_EQ(v.fats, 2u);
    const std::uint32_t last = v.clusterCount + 1;
    for (std::uint32_t c = last; c > last - 3; --c) v.SetFatIn(0, c, v.BadCluster());
    for (std::uint32_t c = last - 3; c > last - 8; --c) v.SetFatIn(1, c, v.BadCluster());
    if (bits == 32) {
      const std::uint32_t fsInfo = ULe(ReadBytes(image, 48, 2));
      ASSERT_EQ(ReadBytes(image, fsInfo * kSector, 4), "RRaA");
      WriteBytes(image, fsInfo * kSector + 488, Le(1, 4));
    }
    const std::int64_t cluster = v.bytesPerSector * v.sectorsPerCluster;
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
                 Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes - 3 * cluster));
  }
}

// ---------------------------------------------------------------------------
// Floppies of odd sizes

// Distribution floppies of the odd sizes: DMF (1.68 MB, 21 sectors a track,
// clusters of 4 sectors, a root of 16 entries) and XDF's 1.86 MB, each as
// mkfs.fat or mformat makes one. Each lists as mdir reads it, by what its
// boot sector says.
TEST(OddFloppies, DmfAndXdfListAsTheirBootSectorsSay) {
  const struct {
    const char* what;
    std::vector<std::string> make;
    std::uint64_t bytes;
    std::uint32_t sectorsPerTrack, sectorsPerCluster, rootEntries;
  } cases[] = {
      {"DMF", {"mkfs.fat", "-C", "@", "1680", "-g", "2/21", "-s", "4", "-r", "16", "-M", "0xF0"}, 1720320, 21, 4, 16},
      {"XDF", {"mformat", "-C", "-t", "80", "-h", "2", "-s", "23", "-i", "@", "::"}, 1884160, 23, 1, 224},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    const std::string image = t / "odd.img";
    std::vector<std::string> make = c.make;
    for (std::string& arg : make) {
      if (arg == "@") arg = image;
    }
    Tool(make);
    Filler f(t, image);
    f.Copy(54'645, "::COMMAND.COM");
    f.Dirs({"::DOS", "::DOS/UTIL"});
    f.Copy(77, "::DOS/HELP.TXT");
    f.Copy(3000, "::DOS/UTIL/X.COM");
    f.CopyMany("::DOS/UTIL", "M", 20, 3);
    f.Copy(9, "::LAST.TXT");
    ASSERT_EQ(ReadWhole(image).size(), c.bytes);
    const std::string boot = ReadBytes(image, 0, 512);
    EXPECT_EQ(ULe(boot.substr(24, 2)), c.sectorsPerTrack);
    const Volume v = Volume::Of(image);
    EXPECT_EQ(v.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(v.rootEntries, c.rootEntries);
    EXPECT_EQ(v.fatBits, 12);
    const DriveContents mdir = ReadWithMdir(image);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
                 Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes));
    const Outcome drives = RunQuennet({"--drives"}, {DriveVar('A', image)});
    EXPECT_EQ(drives.out, "A: image " + image + ", FAT12 file system\r\n");
  }
}

// ---------------------------------------------------------------------------
// What a boot sector claims does not decide what a run holds in memory

// A FAT32 volume of one-sector clusters whose boot sector claims
// 0x0FFFFFF5 of them, so that its FAT is 1 GiB, in a sparse file of that
// size: the root holds README.TXT (1234 bytes) and SUB, SUB holds A.DAT (99).
void WriteHugeFat32(const std::string& image) {
  constexpr std::uint64_t kClusters = 0x0FFFFFF5, kReserved = 32;
  constexpr std::uint64_t kFatSectors = ((kClusters + 2) * 4 + kSector - 1) / kSector;
  std::string boot(kSector, '\0');
  boot.replace(0, 11, "\xEB\x58\x90MSWIN4.1");
  boot.replace(11, 2, Le(kSector, 2));
  boot[13] = 1;  // sectors a cluster
  boot.replace(14, 2, Le(kReserved, 2));
  boot[16] = 1;                        // FATs
  boot[21] = static_cast<char>(0xF8);  // media
  boot.replace(32, 4, Le(kReserved + kFatSectors + kClusters, 4));
  boot.replace(36, 4, Le(kFatSectors, 4));
  boot.replace(44, 4, Le(2, 4));  // root cluster
  boot.replace(510, 2, "\x55\xAA");
  WriteBytes(image, 0, boot);
  WriteBytes(image, kReserved * kSector, Le(0x0FFFFFF8, 4) + Le(0x0FFFFFFF, 4) + Le(0x0FFFFFFF, 4) + Le(0x0FFFFFFF, 4));
  auto entry = [](std::string_view name, char attribute, std::uint32_t cluster, std::uint32_t size) {
    return std::string(name) + attribute + std::string(8, '\0') + Le(cluster >> 16, 2) + std::string(4, '\0') +
           Le(cluster & 0xFFFF, 2) + Le(size, 4);
  };
  const std::uint64_t data = (kReserved + kFatSectors) * kSector;
  WriteBytes(image, data, entry("README  TXT", 0x20, 0, 1234) + entry("SUB        ", 0x10, 3, 0));
  WriteBytes(image, data + kSector,
             entry(".          ", 0x10, 3, 0) + entry("..         ", 0x10, 0, 0) + entry("A       DAT", 0x20, 0, 99));
  Truncate(image, data + 2 * kSector);
}

// Far less than the FAT, far more than the program needs.
constexpr rlim_t kHugeFatMemory = rlim_t{512} << 20;
// Free space is counted over the whole 1 GiB FAT, which takes a sanitizer
// build some seconds.
constexpr int kHugeFatSeconds = 60;

// Raw and as a qcow2 of a few hundred KiB, one letter or four mapped to it:
// the FAT is read through a cache of a few MiB, free space counted in one
// pass over it, and only the letter listed is opened.
TEST(HugeFat, ListsWithinAFewMiBWhateverItsClusterCount) {
  TempFolder t;
  const std::string raw = t / "huge.img";
  const std::string qcow2 = t / "huge.qcow2";
  WriteHugeFat32(raw);
  Tool({"qemu-img", "convert", "-O", "qcow2", raw, qcow2});
  const std::string listing = Head("drive A:") + Row(0, "Root Dir", 1, 1234) + Row(1, "SUB", 1, 99) +
                              Tail(1333, 'A', (std::int64_t{0x0FFFFFF5} - 2) * 512);
  for (const std::string& image : {raw, qcow2}) {
    SCOPED_TRACE(image);
    ExpectListed(RunQuennetWithin(kHugeFatMemory, {"a:"}, {DriveVar('A', image)}, kHugeFatSeconds), listing);
  }
  ExpectListed(RunQuennetWithin(kHugeFatMemory, {"a:"},
                                {DriveVar('A', qcow2), DriveVar('B', qcow2), DriveVar('C', raw), DriveVar('D', qcow2)},
                                kHugeFatSeconds),
               listing);
  const Outcome report =
      RunQuennetWithin(kHugeFatMemory, {"--drives"}, {DriveVar('A', qcow2), DriveVar('B', raw)}, kHugeFatSeconds);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out, "A: image " + qcow2 + ", qcow2 version 3, FAT32 file system\r\nB: image " + raw +
                            ", FAT32 file system\r\n");
}

}  // namespace
