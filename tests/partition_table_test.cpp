/*
 * Checks how GPT and MBR partition tables are read, using disk images built in memory as strings.
 * The GPT tests start from a valid layout, change chosen bytes, recompute checksums where these
 * would hide the check under test, and compare the partitions found. The MBR tests write slots by
 * hand to settle the sector size, whether a signed sector is a table at all, and how chains of
 * logical drives are followed. The last test covers partition types and their names.
 */
#include "media/partition_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "media/crc32.h"
#include "support/gpt_disk.h"
#include "support/string_source.h"

namespace quennet {
namespace {

using testing::GptEntry;
using testing::GptLayout;
using testing::kBasicDataGuid;
using testing::kEfiSystemGuid;
using testing::kLinuxGuid;
using testing::MakeGptDisk;
using testing::PutLe;
using testing::SealHeader;
using testing::StringSource;

TEST(Crc32, GivesTheCheckValue) {
  // 0xCBF43926 is the customary check value of the CRC-32 that GPT uses, taken over these nine
  // digits.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
}

// Three entries at indexes 0, 2 and 127 of a disk of 2048 sectors.
GptLayout ThreeEntries(std::uint32_t sectorBytes) {
  GptLayout l;
  l.sectorBytes = sectorBytes;
  // The last two numbers are the first and last LBA, both inclusive. The gap after index 0 and the
  // use of index 127 show whether numbers come from the index or from counting used entries.
  l.entries = {{0, kEfiSystemGuid, 40, 99}, {2, kLinuxGuid, 100, 199}, {127, kBasicDataGuid, 200, 2000}};
  return l;
}

// A partition in sectors rather than bytes, so one expected list serves both sector sizes.
struct Found {
  int number;
  std::uint64_t firstLba, sectors;
  bool usable;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << f.number << "@" << f.firstLba << "+" << f.sectors << (f.usable ? "" : " unusable");
}

// sectorBytes is the size the reader is expected to detect. It is checked against the table and
// then used to turn byte offsets back into LBAs.
std::vector<Found> Read(const std::string& disk, std::uint32_t sectorBytes, const PartitionLimits& limits = {}) {
  const PartitionTable table = ReadPartitionTable(StringSource(disk), limits);
  EXPECT_EQ(table.sectorBytes, sectorBytes);
  std::vector<Found> found;
  for (const Partition& p : table.partitions) {
    EXPECT_EQ(p.type, 0) << "a GPT entry has no type byte";
    found.push_back({p.number, p.start / sectorBytes, p.size / sectorBytes, p.usable});
  }
  return found;
}

// The number is the index plus one, and the size counts both ends: 99 - 40 + 1 = 60 and 2000 - 200
// + 1 = 1801.
const std::vector<Found> kThreeFound = {{1, 40, 60, true}, {3, 100, 100, true}, {128, 200, 1801, true}};

TEST(GptTable, NumbersEntriesByTheirIndexInEitherSectorSize) {
  for (std::uint32_t sectorBytes : {512u, 4096u}) {
    SCOPED_TRACE(sectorBytes);
    const std::string disk = MakeGptDisk(ThreeEntries(sectorBytes));
    EXPECT_EQ(Read(disk, sectorBytes), kThreeFound);
    const PartitionTable table = ReadPartitionTable(StringSource(disk));
    EXPECT_EQ(table.kind, PartitionTableKind::kGpt);
    ASSERT_EQ(table.partitions.size(), 3u);
    EXPECT_EQ(table.partitions[0].typeGuid, kEfiSystemGuid);
    EXPECT_EQ(PartitionTypeName(table.partitions[0]), "EFI system partition");
    EXPECT_EQ(PartitionTypeName(table.partitions[1]), "Linux filesystem");
    EXPECT_EQ(PartitionTypeName(table.partitions[2]), "Microsoft basic data");
  }
}

TEST(GptTable, AHybridMbrIsReadAsItsGpt) {
  GptLayout l = ThreeEntries(512);
  l.hybridTypes = {0x0C, 0x83};  // MBR slots 2 and 3, which the GPT numbering does not follow
  const std::string disk = MakeGptDisk(l);
  // The hybrid slots add no partitions of their own: the list is the same as without them, and
  // only the kind differs.
  EXPECT_EQ(Read(disk, 512), kThreeFound);
  EXPECT_EQ(ReadPartitionTable(StringSource(disk)).kind, PartitionTableKind::kHybrid);
  EXPECT_EQ(PartitionTableName(PartitionTableKind::kHybrid), "hybrid MBR/GPT");
}

// A change to the bytes of both headers (sealed again with their CRC
// unless the change is to the CRC), or to both entry arrays.
struct Damage {
  const char* what;
  std::function<void(std::string& disk, std::size_t header, const GptLayout& l)> apply;
  // When true, the header's CRC is computed again after the change, so that the header is refused
  // for the changed field and not for a stale checksum.
  bool seal = true;
};

std::uint64_t Le64(const std::string& d, std::size_t at) {
  std::uint64_t v = 0;
  // Goes from the highest byte down. The cast to unsigned char keeps bytes of 0x80 and above from
  // being sign-extended.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
  return v;
}

// Gives the header at h the CRC of the entry array it now describes, so
// that only the change under test can make it unusable.
void SealArray(std::string& d, std::size_t h, const GptLayout& l) {
  // In a GPT header the array's LBA is at offset 72, the entry count at 80, the entry size at 84
  // and the array's CRC at 88. Count and size are four bytes each, so the mask drops the upper
  // half of the eight read.
  const std::uint64_t at = Le64(d, h + 72) * l.sectorBytes;
  const std::uint64_t bytes = (Le64(d, h + 80) & 0xFFFFFFFF) * (Le64(d, h + 84) & 0xFFFFFFFF);
  // An array that would run past the image gets a CRC of 0 instead of being read beyond the end of
  // the string.
  PutLe(d, h + 88, at + bytes <= d.size() ? Crc32(d.data() + at, bytes) : 0, 4);
}

TEST(GptTable, NeitherHeaderUsableGivesNoPartitions) {
  const GptLayout l = ThreeEntries(512);
  const std::uint64_t sectors = l.sectors;
  // Each case must make a header unusable by itself. Byte 60 lies in the disk GUID, where only the
  // CRC can show a change. An array of 128 entries of 128 bytes takes 32 sectors, so starting at
  // sectors - 31 it ends one sector too late. The LBA 2^55 + 2 times 512 is 2^64 + 1024, which
  // wraps to 1024, the offset of LBA 2, so the range has to be checked before multiplying.
  const std::vector<Damage> cases = {
      {"signature", [](std::string& d, std::size_t h, const GptLayout&) { d[h] = 'e'; }},
      {"revision 2.0", [](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 8, 0x00020000, 4); }},
      {"header of 91 bytes", [](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 12, 91, 4); }},
      {"header longer than its sector",
       [](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 12, 513, 4); }},
      {"header CRC", [](std::string& d, std::size_t h, const GptLayout&) { d[h + 16] ^= 1; }, false},
      {"a byte of the header, its CRC kept", [](std::string& d, std::size_t h, const GptLayout&) { d[h + 60] ^= 1; },
       false},
      {"its own LBA", [](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 24, 5, 8); }},
      {"1025 entries",
       [](std::string& d, std::size_t h, const GptLayout& g) {
         // One more than the 1024 entries that EntryLimitsAreParameters shows to be accepted by
         // default.
         PutLe(d, h + 80, 1025, 4);
         SealArray(d, h, g);
       }},
      {"entries of 0 bytes",
       [](std::string& d, std::size_t h, const GptLayout& g) {
         PutLe(d, h + 84, 0, 4);
         SealArray(d, h, g);
       }},
      {"entries of 100 bytes",
       [](std::string& d, std::size_t h, const GptLayout& g) {
         PutLe(d, h + 84, 100, 4);
         SealArray(d, h, g);
       }},
      {"entries of 2048 bytes",
       [](std::string& d, std::size_t h, const GptLayout& g) {
         // 2048 is 128 times 16, a size the GPT format permits, unlike 100, yet the default limits
         // are expected to refuse it.
         PutLe(d, h + 84, 2048, 4);
         SealArray(d, h, g);
       }},
      {"entry array past the disk",
       [=](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 72, sectors, 8); }},
      {"entry array running past the disk",
       [=](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 72, sectors - 31, 8); }},
      // An LBA whose byte offset wraps round to the primary array's.
      {"entry array at an LBA past 2^55",
       [](std::string& d, std::size_t h, const GptLayout&) { PutLe(d, h + 72, (std::uint64_t{1} << 55) + 2, 8); }},
      {"entry array CRC", [](std::string& d, std::size_t h, const GptLayout&) { d[h + 88] ^= 1; }},
      {"a byte of the entry array",
       [](std::string& d, std::size_t h, const GptLayout& g) {
         // The array at the LBA this header gives.
         std::uint64_t lba = 0;
         // Primary and backup each name their own array, so the LBA is taken from the header in
         // hand. Byte 40 is the low byte of the first entry's last LBA: 99 becomes 98, a plausible
         // value that only the array's CRC gives away.
         for (int i = 7; i >= 0; --i) lba = (lba << 8) | static_cast<unsigned char>(d[h + 72 + i]);
         d[lba * g.sectorBytes + 40] ^= 1;
       },
       false},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::string disk = MakeGptDisk(l);
    // Both headers are damaged, because a single usable one is enough to give the partitions.
    for (std::size_t header : {testing::PrimaryHeaderAt(l), testing::BackupHeaderAt(l)}) {
      c.apply(disk, header, l);
      if (c.seal) SealHeader(disk, header);
    }
    const PartitionTable table = ReadPartitionTable(StringSource(disk));
    // The disk still counts as GPT. It is not read as an MBR disk with one large protective
    // partition.
    EXPECT_EQ(table.kind, PartitionTableKind::kGpt);
    EXPECT_TRUE(table.partitions.empty());
  }
}

TEST(GptTable, EntryLimitsAreParameters) {
  GptLayout l = ThreeEntries(512);
  l.entryCount = 1024;
  EXPECT_EQ(Read(MakeGptDisk(l), 512), kThreeFound) << "1024 entries are within the limit";
  PartitionLimits fewer;
  // The limit applies to the count the header states, not to the entries in use, of which there
  // are only three.
  fewer.maxGptEntries = 1023;
  EXPECT_TRUE(Read(MakeGptDisk(l), 512, fewer).empty());
  l.entryCount = 128;
  // Wider entries move all but the first, so finding index 2 and 127 shows that the header's entry
  // size is used as the stride.
  l.entryBytes = 256;
  EXPECT_EQ(Read(MakeGptDisk(l), 512), kThreeFound) << "entries of 256 bytes";
  PartitionLimits shorter;
  shorter.maxGptEntryBytes = 128;
  EXPECT_TRUE(Read(MakeGptDisk(l), 512, shorter).empty());
}

TEST(GptTable, TheBackupStandsInForABadPrimary) {
  const GptLayout l = ThreeEntries(512);
  const std::size_t primary = testing::PrimaryHeaderAt(l);
  const std::vector<Damage> cases = {
      {"header CRC", [=](std::string& d, std::size_t, const GptLayout&) { d[primary + 16] ^= 1; }},
      {"header zeroed", [=](std::string& d, std::size_t,
                            const GptLayout& g) { d.replace(primary, g.sectorBytes, g.sectorBytes, '\0'); }},
      {"entry count over the limit",
       [=](std::string& d, std::size_t, const GptLayout&) {
         PutLe(d, primary + 80, 5000, 4);
         // Sealed again so that the count of 5000, and not the CRC, is what disqualifies the
         // primary.
         SealHeader(d, primary);
       }},
      {"a byte of the entry array",
       [](std::string& d, std::size_t, const GptLayout& g) { d[testing::PrimaryArrayAt(g) + 40] ^= 1; }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::string disk = MakeGptDisk(l);
    // These cases find the primary themselves and ignore the offset passed, hence the 0. The seal
    // flag is not consulted in this loop, so a case that needs a fresh CRC computes it itself.
    c.apply(disk, 0, l);
    EXPECT_EQ(Read(disk, 512), kThreeFound);
  }
}

TEST(GptTable, EntriesOutsideTheDiskOrOverlappingAreUnusable) {
  GptLayout l;
  l.entries = {{0, kEfiSystemGuid, 40, 99},
               {1, kLinuxGuid, 100, 199},   // overlaps 3
               {2, kLinuxGuid, 150, 249},   // overlaps 2
               {3, kLinuxGuid, 300, 2048},  // ends one past the last LBA
               {4, kLinuxGuid, 400, 399},   // ends before it starts
               {5, kLinuxGuid, ~std::uint64_t{0} - 10, ~std::uint64_t{0}},
               {6, kBasicDataGuid, 2000, 2047}};
  // Unusable entries stay in the list under their own numbers. Overlapping ones keep their bounds,
  // and both sides of the overlap are marked. Those with impossible bounds get start and size 0.
  // The last entry ends at LBA 2047, the disk's last sector, and is still usable: 2047 - 2000 + 1
  // = 48.
  EXPECT_EQ(Read(MakeGptDisk(l), 512), (std::vector<Found>{{1, 40, 60, true},
                                                           {2, 100, 100, false},
                                                           {3, 150, 100, false},
                                                           {4, 0, 0, false},
                                                           {5, 0, 0, false},
                                                           {6, 0, 0, false},
                                                           {7, 2000, 48, true}}));
}

TEST(GptTable, NeedsAProtectiveSlot) {
  std::string disk = MakeGptDisk(ThreeEntries(512));
  // Byte 4 of a slot is its type, and the slots start at offset 446. The GPT headers stay intact,
  // so this byte alone decides that the disk is read as MBR.
  disk[446 + 4] = 0x0C;  // the protective slot made a FAT one
  const PartitionTable table = ReadPartitionTable(StringSource(disk));
  EXPECT_EQ(table.kind, PartitionTableKind::kMbr);
  ASSERT_EQ(table.partitions.size(), 1u);
  EXPECT_EQ(table.partitions[0].type, 0x0C);
}

// An MBR whose slot 1 starts at LBA 2 and whose extended partition (slot
// 2, at LBA 8) holds one logical drive a sector after its table; what the
// LBAs count in is told by the boot sector the first partition holds.
TEST(MbrTable, CountsIn4096ByteSectorsWhenThePartitionSaysSo) {
  struct Case {
    const char* what;
    std::uint32_t bootSectorBytes;  // what the boot sector says; 0: no boot sector
    std::uint32_t placedIn;         // the unit its LBA is taken in where it is written
    std::uint32_t sectorBytes;      // what the table is read in
    bool otherAt4096 = false;       // another boot sector of 4096-byte sectors at LBA 2 of 4096 bytes
  };
  for (const Case& c :
       {Case{"4Kn", 4096, 4096, 4096}, Case{"a 4096-byte volume at a 512-byte LBA", 4096, 512, 512, true},
        Case{"a 512-byte volume at a 4096-byte LBA", 512, 4096, 512}, Case{"no boot sector", 0, 4096, 512}}) {
    SCOPED_TRACE(c.what);
    std::string disk(64 * 4096, '\0');
    // Writes one 16-byte slot with its type at 4, start LBA at 8 and a fixed length of 4 sectors
    // at 12, and signs the sector that holds it.
    const auto slot = [&](std::size_t table, int index, std::uint8_t type, std::uint32_t lba) {
      const std::size_t e = table + 446 + 16 * static_cast<std::size_t>(index);
      disk[e + 4] = static_cast<char>(type);
      PutLe(disk, e + 8, lba, 4);
      PutLe(disk, e + 12, 4, 4);
      disk[table + 510] = '\x55';
      disk[table + 511] = '\xAA';
    };
    slot(0, 0, 0x0C, 2);
    slot(0, 1, 0x05, 8);
    // The logical drive's LBA counts from the table that names it, so 1 here means LBA 8 + 1 = 9.
    slot(8 * c.sectorBytes, 0, 0x0C, 1);
    if (c.bootSectorBytes != 0) {
      // Where the first partition's LBA 2 falls in the chosen unit: byte 1024 or byte 8192. The
      // boot sector gives its bytes per sector at offset 11.
      const std::size_t boot = 2 * std::size_t{c.placedIn};
      PutLe(disk, boot + 11, c.bootSectorBytes, 2);
      disk[boot + 510] = '\x55';
      disk[boot + 511] = '\xAA';
    }
    // With boot sectors found at both places, the one at the 512-byte LBA settles it, even though
    // each claims 4096-byte sectors.
    if (c.otherAt4096) {
      PutLe(disk, 2 * 4096 + 11, 4096, 2);
      disk[2 * 4096 + 510] = '\x55';
      disk[2 * 4096 + 511] = '\xAA';
    }
    const PartitionTable table = ReadPartitionTable(StringSource(disk));
    EXPECT_EQ(table.kind, PartitionTableKind::kMbr);
    EXPECT_EQ(table.sectorBytes, c.sectorBytes);
    ASSERT_EQ(table.partitions.size(), 2u);
    EXPECT_EQ(table.partitions[0].start, 2 * c.sectorBytes);
    EXPECT_EQ(table.partitions[0].size, 4 * c.sectorBytes);
    // Logical drives are numbered from 5 however few primary slots are used, and the extended
    // partition itself is not listed.
    EXPECT_EQ(table.partitions[1].number, 5);
    EXPECT_EQ(table.partitions[1].start, 9 * c.sectorBytes);
  }
}

// A signed first sector is a table only where its slots can be one: each
// status byte 0x00 or 0x80 (a boot loader's code or text is neither) and
// some slot in use starting within the disk. A partition that starts past
// the end is no drive; one that runs past it is (the disk cut short).
TEST(MbrTable, IsATableOnlyWhereItsSlotsCanBeOne) {
  struct Slot {
    std::uint8_t status, type;
    std::uint32_t lba, sectors;
  };
  struct Case {
    const char* what;
    std::vector<Slot> slots;
    std::vector<std::pair<int, bool>> found;  // number, usable; none: no table
    std::string text = "";                    // written over the slots first
  };
  // A loader's message, its end and fields after it, as in a kernel's first sector.
  constexpr char kLoader[] = "instead.\r\n\nRemove disk and press any key to reboot . . .\r\n\0\x1F\x01\x00\x00\x9C";
  // The length is given because the text holds a zero byte in its middle; sizeof less one leaves
  // out only the terminator.
  const std::string loader(kLoader, sizeof kLoader - 1);
  // Four slots of 16 bytes, so the text covers the slot table exactly and stops short of the
  // signature.
  ASSERT_EQ(loader.size(), 64u);
  // The disk has 64 sectors, so LBA 64 is the first one past the end. A slot from 60 with 100
  // sectors starts inside and stays usable, while the logical drive at 10 + 1000 = 1010 is listed
  // as unusable.
  const std::vector<Case> cases = {
      {"a boot loader's text and fields", {}, {}, loader},
      {"an active slot", {{0x80, 0x0C, 1, 8}}, {{1, true}}},
      {"an empty slot marked active", {{0x00, 0x0C, 1, 8}, {0x80, 0x00, 0, 0}}, {{1, true}}},
      {"a status byte of 0x81", {{0x81, 0x0C, 1, 8}}, {}},
      {"a status byte of 0x01 in an empty slot", {{0x00, 0x0C, 1, 8}, {0x00, 0, 0, 0}, {0x01, 0, 0, 0}}, {}},
      {"no slot in use", {}, {}},
      {"every slot in use past the end", {{0x00, 0x0C, 64, 8}, {0x00, 0x83, 4000, 8}}, {}},
      {"one slot inside, one past the end", {{0x00, 0x0C, 1, 8}, {0x00, 0x83, 64, 8}}, {{1, true}, {2, false}}},
      {"a slot that runs past the end", {{0x00, 0x0C, 60, 100}}, {{1, true}}},
      {"a slot at LBA 0, as a hybrid disc's first", {{0x00, 0x83, 0, 16}, {0x00, 0x0C, 16, 8}}, {{1, true}, {2, true}}},
      {"slots that overlap", {{0x00, 0x0C, 1, 20}, {0x00, 0x0B, 10, 20}}, {{1, true}, {2, true}}},
      // The extended partition's table at LBA 10 names a logical drive 1000 sectors on.
      {"a logical drive past the end", {{0x00, 0x0C, 1, 8}, {0x00, 0x05, 10, 20}}, {{1, true}, {5, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string disk(64 * 512, '\0');
    disk.replace(446, c.text.size(), c.text);
    for (std::size_t i = 0; i < c.slots.size(); ++i) {
      const std::size_t e = 446 + 16 * i;
      disk[e] = static_cast<char>(c.slots[i].status);
      disk[e + 4] = static_cast<char>(c.slots[i].type);
      PutLe(disk, e + 8, c.slots[i].lba, 4);
      PutLe(disk, e + 12, c.slots[i].sectors, 4);
    }
    disk.replace(510, 2, "\x55\xAA");
    // This second table is on the disk in every case, but only a slot of an extended type starting
    // at LBA 10 leads to it.
    disk[10 * 512 + 446 + 4] = 0x0C;
    PutLe(disk, 10 * 512 + 446 + 8, 1000, 4);
    PutLe(disk, 10 * 512 + 446 + 12, 8, 4);
    disk.replace(10 * 512 + 510, 2, "\x55\xAA");
    const PartitionTable table = ReadPartitionTable(StringSource(disk));
    EXPECT_EQ(table.kind, c.found.empty() ? PartitionTableKind::kNone : PartitionTableKind::kMbr);
    std::vector<std::pair<int, bool>> found;
    for (const Partition& p : table.partitions) found.emplace_back(p.number, p.usable);
    EXPECT_EQ(found, c.found);
  }
}

// An extended partition at LBA 10 with three logical drives chained
// forward: the chain is read up to the limit.
TEST(MbrTable, LogicalDrivesUpToTheLimit) {
  std::string disk(20 * 512, '\0');
  const auto put = [&](std::size_t table, int index, std::uint8_t type, std::uint32_t lba) {
    const std::size_t e = table * 512 + 446 + 16 * static_cast<std::size_t>(index);
    disk[e + 4] = static_cast<char>(type);
    PutLe(disk, e + 8, lba, 4);
    disk[table * 512 + 510] = '\x55';
    disk[table * 512 + 511] = '\xAA';
  };
  put(0, 0, 0x0F, 10);
  for (std::uint32_t k = 0; k < 3; ++k) {
    // Tables lie at LBA 10, 12 and 14, each with its drive one sector on: 11, 13 and 15.
    put(10 + 2 * k, 0, 0x0C, 1);
    // A link counts from the start of the extended partition, not from the table holding it: table
    // 12 stores 4 to reach 14. The last table has no link, which ends the chain.
    if (k < 2) put(10 + 2 * k, 1, 0x05, 2 * (k + 1));
  }
  // A limit above the chain's length, one equal to it, one that cuts it and one that allows no
  // logical drives.
  for (int limit : {128, 3, 2, 0}) {
    PartitionLimits limits;
    limits.maxLogical = limit;
    const PartitionTable table = ReadPartitionTable(StringSource(disk), limits);
    ASSERT_EQ(table.partitions.size(), static_cast<std::size_t>(std::min(limit, 3))) << limit;
    for (std::size_t i = 0; i < table.partitions.size(); ++i) {
      EXPECT_EQ(table.partitions[i].number, static_cast<int>(5 + i));
      EXPECT_EQ(table.partitions[i].start, (11 + 2 * i) * 512);
    }
  }
}

TEST(PartitionTypes, FatTypesAndTheirNames) {
  Partition p;
  // The types from 0x11 to 0x1E are the hidden forms of the first six, with 0x10 added; 0xEF is
  // the EFI system partition.
  for (std::uint8_t type : {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E, 0xEF}) {
    p.type = type;
    EXPECT_TRUE(IsFatPartitionType(p)) << int{type};
  }
  for (std::uint8_t type : {0x05, 0x07, 0x0F, 0x83, 0x85, 0xEE}) {
    p.type = type;
    EXPECT_FALSE(IsFatPartitionType(p)) << int{type};
  }
  p.type = 0x0C;
  EXPECT_EQ(PartitionTypeName(p), "0x0C");
  // A type byte of 0 marks an entry from a GPT, so from here on the GUID decides.
  p.type = 0;
  for (const Guid& guid : {kEfiSystemGuid, kBasicDataGuid}) {
    p.typeGuid = guid;
    EXPECT_TRUE(IsFatPartitionType(p));
  }
  p.typeGuid = kLinuxGuid;
  EXPECT_FALSE(IsFatPartitionType(p));
  p.typeGuid = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xA0};
  // The first three fields of a GUID are stored low byte first, so 01 02 03 04 prints as 04030201,
  // while the last eight bytes print in stored order. A type without a known name is shown this
  // way.
  EXPECT_EQ(PartitionTypeName(p), "04030201-0605-0807-090A-0B0C0D0E0FA0");
}

}  // namespace
}  // namespace quennet
