// The built quennet run on partitioned hard-disk images: MBR tables with
// logical drives made by hand, and GPT disks made with sgdisk.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fat_images.h"
#include "support/gpt_disk.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::At;
using quennet::testing::CopySparse;
using quennet::testing::Digits;
using quennet::testing::DriveContents;
using quennet::testing::DriveVar;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::Filler;
using quennet::testing::kExtendedSectors;
using quennet::testing::kExtendedStart;
using quennet::testing::kLogicalCount;
using quennet::testing::kPrimarySectors;
using quennet::testing::kPrimaryStart;
using quennet::testing::kSector;
using quennet::testing::Listing;
using quennet::testing::LogicalOffset;
using quennet::testing::MakeDisk;
using quennet::testing::Outcome;
using quennet::testing::ReadBytes;
using quennet::testing::ReadWithMdir;
using quennet::testing::RunQuennet;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::Truncate;
using quennet::testing::WriteBytes;
using quennet::testing::WriteTable;

// ---------------------------------------------------------------------------
// Partitioned hard-disk images

TEST(PartitionedImage, PicksThePartitionItIsToldOrTheFirstFat) {
  TempFolder t;
  const std::string disk = t / "disk.img";
  MakeDisk(t, disk, 0x06);
  const DriveContents primary = ReadWithMdir(disk + "@@" + std::to_string(kPrimaryStart * kSector));
  ASSERT_EQ(At(primary.root, {"GAMES", "KEEN"}).files, 1);
  std::vector<DriveContents> logical;
  for (int k = 0; k < kLogicalCount; ++k) {
    logical.push_back(ReadWithMdir(disk + "@@" + std::to_string(LogicalOffset(k))));
    ASSERT_EQ(At(logical.back().root, {"DRIVE" + std::to_string(5 + k), "OLD"}).files, 1);
  }
  const std::string floppy = t / "floppy.img";
  Tool({"mkfs.fat", "-C", floppy, "1440"});
  Filler(t, floppy).Copy(31, "::WHOLE.TXT");
  const DriveContents floppyContents = ReadWithMdir(floppy);

  struct Case {
    std::string value;
    const DriveContents* listed;  // nullptr: not accessible
  };
  const std::vector<Case> cases = {
      {disk, &primary},
      {disk + ":1", &primary},
      {disk + ":5", &logical[0]},
      {disk + ":6", &logical[1]},
      {disk + ":7", &logical[2]},
      {disk + ":2", nullptr},  // the extended partition itself
      {disk + ":3", nullptr},  // an empty slot
      {disk + ":8", nullptr},
      // No partition is 0, and none is written with a leading zero.
      {disk + ":0", nullptr},
      {disk + ":00", nullptr},
      {disk + ":05", nullptr},
      {disk + ":001", nullptr},
      // A bare volume has no partitions to pick from.
      {floppy + ":1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', c.value)});
    if (c.listed == nullptr) {
      ExpectNotAccessible(r);
    } else {
      ExpectListed(r, Listing(c.listed->root, "Root Dir", "drive A:", 'A', c.listed->freeBytes));
    }
  }
  ExpectListed(
      RunQuennet({"A:\\DRIVE6\\OLD"}, {DriveVar('A', disk + ":6")}),
      Listing(At(logical[1].root, {"DRIVE6", "OLD"}), "OLD", "directory A:\\DRIVE6\\OLD", 'A', logical[1].freeBytes));

  // A file whose whole name ends in ":6" is that file, not partition 6.
  const std::string odd = disk + ":6";
  ASSERT_EQ(::link(floppy.c_str(), odd.c_str()), 0);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', odd)}),
               Listing(floppyContents.root, "Root Dir", "drive A:", 'A', floppyContents.freeBytes));

  // With slot 1 not of a FAT type, the first FAT partition in the
  // numbering is 5; slot 1 asked for by number is read for what it holds.
  const std::string linuxFirst = t / "linux-first.img";
  MakeDisk(t, linuxFirst, 0x83);
  const DriveContents first = ReadWithMdir(linuxFirst + "@@" + std::to_string(LogicalOffset(0)));
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', linuxFirst)}),
               Listing(first.root, "Root Dir", "drive A:", 'A', first.freeBytes));
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', linuxFirst + ":1")}),
               Listing(primary.root, "Root Dir", "drive A:", 'A', primary.freeBytes));

  // An EFI system partition (0xEF) is of a FAT type: slot 1 comes first.
  const std::string efiFirst = t / "efi-first.img";
  MakeDisk(t, efiFirst, 0xEF);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', efiFirst)}),
               Listing(primary.root, "Root Dir", "drive A:", 'A', primary.freeBytes));

  // With no partition of a FAT type, the first that holds a FAT volume.
  const std::string linuxOnly = t / "linux-only.img";
  CopySparse(linuxFirst, linuxOnly);
  WriteTable(linuxOnly, 0, {{0x83, kPrimaryStart, kPrimarySectors}, {0x83, kExtendedStart, kExtendedSectors}});
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', linuxOnly)}),
               Listing(primary.root, "Root Dir", "drive A:", 'A', primary.freeBytes));
}

// ---------------------------------------------------------------------------
// GPT disks

// Where sgdisk says partition number of disk begins, in 512-byte sectors.
std::uint64_t FirstSector(const std::string& disk, int number) {
  const std::string info = Tool({"sgdisk", "-i", std::to_string(number), disk});
  const std::size_t at = info.find("First sector: ");
  if (at == std::string::npos) throw std::runtime_error("sgdisk gave no first sector: " + info);
  return static_cast<std::uint64_t>(Digits(info.substr(at, info.find(' ', at + 14) - at)));
}

// A GPT disk made by sgdisk: an EFI system partition, a Linux one and a
// Microsoft basic data one, each 4 MiB of FAT16 with its own folder.
void MakeGptDisk(const TempFolder& t, const std::string& disk) {
  WriteBytes(disk, 0, "");
  Truncate(disk, 16 << 20);
  Tool({"sgdisk", "-o", "-n", "1:2048:+4M", "-t", "1:ef00", "-n", "2:0:+4M", "-t", "2:8300", "-n", "3:0:+4M", "-t",
        "3:0700", disk});
  for (int number = 1; number <= 3; ++number) {
    const std::uint64_t first = FirstSector(disk, number);
    Tool({"mkfs.fat", "-F", "16", "-s", "1", "--offset", std::to_string(first), disk, "4096"});
    Filler f(t, disk, first * kSector);
    const std::string dir = "::PART" + std::to_string(number);
    f.Dirs({dir});
    f.Copy(1000 * number, dir + "/DATA.BIN");
  }
}

TEST(GptImage, NumbersPartitionsByTheirEntries) {
  TempFolder t;
  const std::string disk = t / "gpt.img";
  MakeGptDisk(t, disk);
  std::vector<DriveContents> part;
  for (int number = 1; number <= 3; ++number) {
    part.push_back(ReadWithMdir(disk + "@@" + std::to_string(FirstSector(disk, number) * kSector)));
    ASSERT_EQ(At(part.back().root, {"PART" + std::to_string(number)}).files, 1);
  }
  // A hybrid MBR listing partitions 3 and 1 in its slots 2 and 3, after
  // the protective slot: read as the GPT, its numbers are the GPT's.
  const std::string hybrid = t / "hybrid.img";
  CopySparse(disk, hybrid);
  Tool({"sgdisk", "-h", "3:1", hybrid});
  ASSERT_EQ(ReadBytes(hybrid, 446 + 4, 1), "\xEE");
  ASSERT_EQ(ReadBytes(hybrid, 446 + 16 + 4, 1), "\x07");
  ASSERT_EQ(ReadBytes(hybrid, 446 + 32 + 4, 1), "\xEF");
  // The primary header gone: the backup at the disk's end stands in.
  const std::string backup = t / "backup.img";
  CopySparse(disk, backup);
  WriteBytes(backup, kSector, std::string(kSector, '\0'));

  struct Case {
    std::string value;
    const DriveContents* listed;  // nullptr: not accessible
  };
  const std::vector<Case> cases = {
      {disk, &part[0]},                                  // the EFI system partition is of a FAT type
      {disk + ":1", &part[0]}, {disk + ":2", &part[1]},  // a Linux partition read for what it holds
      {disk + ":3", &part[2]}, {disk + ":4", nullptr},    {disk + ":128", nullptr},  {disk + ":0", nullptr},
      {disk + ":02", nullptr}, {hybrid, &part[0]},        {hybrid + ":2", &part[1]}, {hybrid + ":3", &part[2]},
      {backup, &part[0]},      {backup + ":3", &part[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', c.value)});
    if (c.listed == nullptr) {
      ExpectNotAccessible(r);
    } else {
      ExpectListed(r, Listing(c.listed->root, "Root Dir", "drive A:", 'A', c.listed->freeBytes));
    }
  }

  // Partition 1 made a Linux one: the basic data partition is the first of
  // a FAT type.
  const std::string basicFirst = t / "basic-first.img";
  CopySparse(disk, basicFirst);
  Tool({"sgdisk", "-t", "1:8300", basicFirst});
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', basicFirst)}),
               Listing(part[2].root, "Root Dir", "drive A:", 'A', part[2].freeBytes));
}

// 4Kn disks: sectors of 4096 bytes, the volumes' own sectors too.
TEST(GptImage, ReadsDisksOf4096ByteSectors) {
  TempFolder t;
  constexpr std::uint64_t kLargeSector = 4096, kFirst = 256, kSectors = 1024;  // 1 MiB on, 4 MiB long
  std::vector<DriveContents> contents;

  // A GPT written here, as sgdisk writes one on a 4Kn device; the same
  // writer's 512-byte table is checked against sgdisk's reading first.
  quennet::testing::GptLayout layout;
  layout.sectors = 16 << 20 >> 9;
  layout.entries = {{0, quennet::testing::kEfiSystemGuid, kFirst * 8, (kFirst + kSectors) * 8 - 1}};
  const std::string small = t / "small-gpt.img";
  WriteBytes(small, 0, quennet::testing::MakeGptDisk(layout));
  ASSERT_NE(Tool({"sgdisk", "-v", small}).find("No problems found."), std::string::npos);
  ASSERT_EQ(FirstSector(small, 1), kFirst * 8);
  layout.sectorBytes = kLargeSector;
  layout.sectors = 16 << 20 >> 12;
  layout.entries = {{0, quennet::testing::kEfiSystemGuid, kFirst, kFirst + kSectors - 1}};
  const std::string gpt = t / "gpt-4kn.img";
  WriteBytes(gpt, 0, quennet::testing::MakeGptDisk(layout));

  // An MBR of one FAT partition, its LBAs in 4096-byte sectors.
  const std::string mbr = t / "mbr-4kn.img";
  WriteBytes(mbr, 0, "");
  Truncate(mbr, 16 << 20);
  WriteTable(mbr, 0, {{0x0C, kFirst, kSectors}});

  for (const std::string& disk : {gpt, mbr}) {
    SCOPED_TRACE(disk);
    Tool({"mkfs.fat", "-S", "4096", "-s", "1", "--offset", std::to_string(kFirst), disk, std::to_string(kSectors * 4)});
    Filler f(t, disk, kFirst * kLargeSector);
    f.Dirs({"::BIG", "::BIG/SECTORS"});
    f.Copy(5000, "::BIG/SECTORS/FILE.DAT");
    const DriveContents c = ReadWithMdir(disk + "@@" + std::to_string(kFirst * kLargeSector));
    ASSERT_EQ(At(c.root, {"BIG", "SECTORS"}).files, 1);
    for (const std::string& value : {disk, disk + ":1"}) {
      ExpectListed(RunQuennet({"a:"}, {DriveVar('A', value)}),
                   Listing(c.root, "Root Dir", "drive A:", 'A', c.freeBytes));
    }
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', disk + ":2")}));
  }
}

}  // namespace
