#include "drives/image/image_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/image_opening.h"
#include "dos/drive_table.h"
#include "formats/fat/fat_volume.h"
#include "mapping/drive_mapping.h"
#include "media/file_source.h"
#include "media/partition_table.h"
#include "support/gpt_disk.h"
#include "support/string_source.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::Listed;

// A FAT12 volume of 64 sectors of 512 bytes, one sector per cluster, two
// FATs of one sector, a root of 16 entries: clusters 2 to 61.
//   root: SUB (cluster 2), FILE.TXT (5 bytes), a deleted entry, a long-name
//   piece, a name stored with 0x05 for 0xE5, the label.
//   SUB: ".", "..", INNER.DAT (7 bytes).
// Laid out as FAT32 (bits 32), whatever its cluster count: no fixed root,
// the FAT's size in 32 bits; the root in cluster 2 where the fixed root
// was, SUB in cluster 3; clusters 2 to 62.
class TinyFat {
 public:
  static constexpr std::size_t kSector = 512;
  static constexpr std::size_t kRoot = 3 * kSector;  // after the boot sector and two FATs
  static constexpr std::size_t kData = 4 * kSector;  // SUB's cluster

  explicit TinyFat(int bits = 12) : bytes_(64 * kSector, 0), bits_(bits) {
    unsigned char* b = bytes_.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    Put16(11, 512);
    b[13] = 1;      // sectors per cluster
    Put16(14, 1);   // reserved
    b[16] = 2;      // FATs
    Put16(17, 16);  // root entries
    Put16(19, 64);  // total sectors
    b[21] = 0xF8;
    Put16(22, 1);  // sectors per FAT
    b[510] = 0x55;
    b[511] = 0xAA;
    SetFat(0, 0xFFFFFF8);
    SetFat(1, 0xFFFFFFF);
    SetFat(Sub(), 0xFFFFFFF);
    if (bits_ == 32) {
      Put16(17, 0);
      Put16(22, 0);
      Put32(36, 1);
      Put32(44, 2);  // the root's cluster
      SetFat(2, 0xFFFFFFF);
    }
    Entry(kRoot, 0, "SUB        ", 0x10, Sub(), 0);
    Entry(kRoot, 1, "FILE    TXT", 0x20, 0, 5);
    Entry(kRoot, 2, "\xE5OLD    TXT", 0x20, 0, 9);
    Entry(kRoot, 3, "Bl\0o\0n\0g\0\0\0", 0x0F, 0, 0);
    Entry(kRoot, 4,
          "\x05"
          "ABC    TXT",
          0x21, 0, 1);
    Entry(kRoot, 5, "LABEL      ", 0x08, 0, 0);
    Entry(kData, 0, ".          ", 0x10, Sub(), 0);
    Entry(kData, 1, "..         ", 0x10, 0, 0);
    Entry(kData, 2, "INNER   DAT", 0x20, 0, 7);
  }

  void Put16(std::size_t at, unsigned v) {
    bytes_[at] = static_cast<unsigned char>(v);
    bytes_[at + 1] = static_cast<unsigned char>(v >> 8);
  }
  void Put32(std::size_t at, std::uint32_t v) {
    Put16(at, v & 0xFFFF);
    Put16(at + 2, v >> 16);
  }
  // SUB's cluster.
  unsigned Sub() const { return bits_ == 32 ? 3 : 2; }
  // Where cluster begins.
  std::size_t ClusterAt(unsigned cluster) const { return kData + (cluster - Sub()) * kSector; }
  // Both FATs, as DOS keeps them; value cut to the FAT's entry size.
  void SetFat(unsigned cluster, std::uint32_t value) {
    for (std::size_t fat : {kSector, 2 * kSector}) {
      if (bits_ == 32) {
        Put32(fat + 4 * cluster, value);
        continue;
      }
      value &= 0xFFF;
      const std::size_t at = fat + cluster + cluster / 2;
      unsigned v = bytes_[at] | (bytes_[at + 1] << 8);
      v = (cluster & 1) ? (v & 0x000F) | (value << 4) : (v & 0xF000) | value;
      bytes_[at] = static_cast<unsigned char>(v);
      bytes_[at + 1] = static_cast<unsigned char>(v >> 8);
    }
  }
  void Entry(std::size_t area, std::size_t index, const char (&name)[12], unsigned attribute, unsigned cluster,
             unsigned size) {
    unsigned char* e = bytes_.data() + area + index * 32;
    std::memcpy(e, name, 11);
    e[11] = static_cast<unsigned char>(attribute);
    e[26] = static_cast<unsigned char>(cluster);
    e[27] = static_cast<unsigned char>(cluster >> 8);
    for (int i = 0; i < 4; ++i) e[28 + i] = static_cast<unsigned char>(size >> (8 * i));
  }
  // Fills cluster with sixteen plain entries, so that no end marker stops a read in it.
  void FillCluster(unsigned cluster) {
    for (std::size_t i = 0; i < 16; ++i) Entry(ClusterAt(cluster), i, "FULL    BIN", 0x20, 0, 1);
  }

  std::vector<unsigned char>& Bytes() { return bytes_; }

  // An open file with these bytes, for a drive to take over.
  int File() const { return testing::DescriptorWithBytes(bytes_.data(), bytes_.size()); }

 private:
  std::vector<unsigned char> bytes_;
  int bits_;
};

std::vector<Listed> Names(const DirectoryRef& dir) {
  std::vector<Listed> out;
  for (const DirEntry& e : dir->entries) out.push_back({std::string(e.Name()), e.attribute, e.size});
  return out;
}

TEST(ImageDrive, ReadsEntriesAsStoredInDiskOrder) {
  for (int bits : {12, 32}) {
    SCOPED_TRACE(bits);
    TinyFat fat(bits);
    const auto opened = OpenImageDrive(fat.File(), 0);
    ImageDrive& drive = *opened;
    ASSERT_EQ(drive.Status(), kDosSuccess);
    DirectoryRef root;
    ASSERT_EQ(drive.OpenRoot(root), kDosSuccess);
    EXPECT_EQ(Names(root), (std::vector<Listed>{{"SUB", 0x10, 0},
                                                {"FILE.TXT", 0x20, 5},
                                                {"\xE5"
                                                 "ABC.TXT",
                                                 0x21, 1},
                                                {"LABEL", 0x08, 0}}));
    EXPECT_EQ(root->endStatus, kNoMoreFiles);
    DirectoryRef sub;
    ASSERT_EQ(root->OpenSubdirectory(0, sub), kDosSuccess);
    EXPECT_EQ(Names(sub), (std::vector<Listed>{{".", 0x10, 0}, {"..", 0x10, 0}, {"INNER.DAT", 0x20, 7}}));
    // 60 clusters, of which the root's SUB takes one; on FAT32 61, of which
    // the root takes one too.
    EXPECT_EQ(drive.FreeBytes(), 59 * 512);
    const FatVolume volume(std::make_shared<FileSource>(fat.File()));
    EXPECT_EQ(volume.Kind(), bits == 32 ? "FAT32" : "FAT12");
    EXPECT_EQ(volume.Problem(), "");
  }
}

// FAT32 by its layout, whatever its cluster count; FAT12 or FAT16 by the
// count when the boot sector gives a fixed root and a 16-bit FAT size. The
// file holds the boot sector and the FATs only: the volume is cut short.
TEST(ImageDrive, TellsTheFatTypeByTheLayoutThenTheClusterCount) {
  struct Case {
    const char* layout;
    int bits;  // 32: the FAT32 layout
    std::uint32_t fatSectors;
    std::uint32_t clusters;
    void (*patch)(TinyFat&);
    const char* kind;  // empty: refused
  };
  const Case cases[] = {
      {"fixed root, 4084 clusters", 12, 16, 4084, nullptr, "FAT12"},
      {"fixed root, 4085 clusters", 12, 16, 4085, nullptr, "FAT16"},
      {"fixed root, 65524 clusters", 12, 256, 65524, nullptr, "FAT16"},
      {"fixed root, 65525 clusters", 12, 256, 65525, nullptr, ""},
      {"FAT32 layout, one cluster", 32, 1, 1, nullptr, "FAT32"},
      {"FAT32 layout, 4084 clusters", 32, 32, 4084, nullptr, "FAT32"},
      {"FAT32 layout, 65524 clusters", 32, 512, 65524, nullptr, "FAT32"},
      {"FAT32 layout with a 16-bit FAT size too", 32, 1, 61, [](TinyFat& f) { f.Put16(22, 1); }, ""},
      {"fixed root with a 32-bit FAT size only", 12, 1, 60,
       [](TinyFat& f) {
         f.Put16(22, 0);
         f.Put32(36, 1);
       },
       ""},
  };
  for (const Case& c : cases) {
    TinyFat fat(c.bits);
    const std::uint32_t rootSectors = c.bits == 32 ? 0 : 1;
    const std::uint32_t total = 1 + 2 * c.fatSectors + rootSectors + c.clusters;
    fat.Put16(19, total < 0x10000 ? total : 0);
    fat.Put32(32, total < 0x10000 ? 0 : total);
    if (c.bits == 32) {
      fat.Put32(36, c.fatSectors);
    } else {
      fat.Put16(22, c.fatSectors);
    }
    if (c.patch != nullptr) c.patch(fat);
    fat.Bytes().resize(std::max(fat.Bytes().size(), std::size_t{1 + c.fatSectors} * TinyFat::kSector));
    const FatVolume volume(std::make_shared<FileSource>(fat.File()));
    EXPECT_EQ(volume.Kind(), c.kind) << c.layout;
    EXPECT_EQ(volume.Status(), *c.kind != '\0' ? kDosSuccess : kUnknownMedia) << c.layout;
    EXPECT_EQ(volume.Problem(), *c.kind != '\0' ? "" : "the boot sector's figures contradict each other") << c.layout;
  }
}

TEST(ImageDrive, BrokenChainsEndTheirDirectoryWithAFailure) {
  struct Case {
    const char* defect;
    void (*apply)(TinyFat&);
    std::size_t entries;  // what could be read before the failure
  };
  const Case cases[] = {
      {"first cluster marked free",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.SetFat(2, 0);
       },
       0},
      {"next cluster free",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.SetFat(2, 3);
       },
       16},
      {"next cluster reserved",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.SetFat(2, 1);
       },
       16},
      {"next cluster bad",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.SetFat(2, 0xFF7);
       },
       16},
      {"next cluster beyond the data area",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.SetFat(2, 62);
       },
       16},
      {"a loop",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.FillCluster(3);
         f.SetFat(2, 3);
         f.SetFat(3, 2);
       },
       32},  // each cluster once
  };
  for (const Case& c : cases) {
    TinyFat fat;
    c.apply(fat);
    const auto opened = OpenImageDrive(fat.File(), 0);
    ImageDrive& drive = *opened;
    DirectoryRef root, sub;
    ASSERT_EQ(drive.OpenRoot(root), kDosSuccess) << c.defect;
    ASSERT_EQ(root->OpenSubdirectory(0, sub), kDosSuccess) << c.defect;
    EXPECT_EQ(sub->endStatus, kSectorNotFound) << c.defect;
    EXPECT_EQ(sub->entries.size(), c.entries) << c.defect;
  }
}

TEST(ImageDrive, RefusesSubdirectoriesThatAreNoneOrTheirOwnAncestors) {
  // INNER.DAT becomes a directory at cluster: 0, 1 and 62 are no data
  // clusters, 2 is SUB itself.
  for (unsigned cluster : {0u, 1u, 62u, 2u}) {
    TinyFat fat;
    fat.Entry(TinyFat::kData, 2, "INNER   DAT", 0x10, cluster, 0);
    const auto opened = OpenImageDrive(fat.File(), 0);
    DirectoryRef root, sub, inner;
    ASSERT_EQ(opened->OpenRoot(root), kDosSuccess);
    ASSERT_EQ(root->OpenSubdirectory(0, sub), kDosSuccess);
    const std::int16_t status = sub->OpenSubdirectory(2, inner);
    // Refused at the open, or opened with nothing in it but the failure.
    if (status == kDosSuccess) {
      EXPECT_TRUE(inner->entries.empty()) << cluster;
      EXPECT_EQ(inner->endStatus, kSectorNotFound) << cluster;
    } else {
      EXPECT_EQ(status, kSectorNotFound) << cluster;
    }
  }
}

TEST(ImageDrive, ADirectoryReachedTwiceIsCrossLinked) {
  // OTHER, beside SUB in the root, leads to SUB's cluster too; so does
  // INNER, below SUB, lead to the root's first entry's cluster.
  TinyFat fat;
  fat.Entry(TinyFat::kRoot, 6, "OTHER      ", 0x10, 2, 0);
  const auto opened = OpenImageDrive(fat.File(), 0);
  DirectoryRef root, sub, other;
  ASSERT_EQ(opened->OpenRoot(root), kDosSuccess);
  ASSERT_EQ(root->entries[4].Name(), "OTHER");
  ASSERT_EQ(root->OpenSubdirectory(0, sub), kDosSuccess);
  EXPECT_EQ(sub->entries.size(), 3u);
  ASSERT_EQ(root->OpenSubdirectory(4, other), kDosSuccess);
  EXPECT_TRUE(other->entries.empty());
  EXPECT_EQ(other->endStatus, kSectorNotFound);
}

TEST(ImageDrive, ShowsControlBytesInStoredNamesAsUnderscores) {
  TinyFat fat;
  fat.Entry(TinyFat::kRoot, 6, "A\r\nB\x1b[2JTXT", 0x20, 0, 3);
  fat.Entry(TinyFat::kRoot, 7, "DEL\x7f\x80\xff  EXE", 0x20, 0, 4);
  const auto opened = OpenImageDrive(fat.File(), 0);
  DirectoryRef root;
  ASSERT_EQ(opened->OpenRoot(root), kDosSuccess);
  ASSERT_EQ(root->entries.size(), 6u);
  EXPECT_EQ(root->entries[4].Name(), "A__B_[2J.TXT");
  EXPECT_EQ(root->entries[5].Name(), "DEL_\x80\xff.EXE") << "bytes from 0x80 up stay as stored";
}

TEST(ImageDrive, RefusesBootSectorsThatContradictThemselvesOrTheFile) {
  struct Case {
    const char* defect;
    void (*apply)(TinyFat&);
    std::int16_t status;
    const char* problem;  // as a drives report gives it
  };
  constexpr const char* kNoBootSector = "no FAT boot sector";
  constexpr const char* kContradiction = "the boot sector's figures contradict each other";
  const Case cases[] = {
      {"bytes per sector 0", [](TinyFat& f) { f.Put16(11, 0); }, kUnknownMedia, kNoBootSector},
      {"bytes per sector 300", [](TinyFat& f) { f.Put16(11, 300); }, kUnknownMedia, kNoBootSector},
      {"bytes per sector 8192", [](TinyFat& f) { f.Put16(11, 8192); }, kUnknownMedia, kNoBootSector},
      {"sectors per cluster 3", [](TinyFat& f) { f.Bytes()[13] = 3; }, kUnknownMedia, kNoBootSector},
      {"no reserved sector", [](TinyFat& f) { f.Put16(14, 0); }, kUnknownMedia, kNoBootSector},
      {"no FAT", [](TinyFat& f) { f.Bytes()[16] = 0; }, kUnknownMedia, kNoBootSector},
      {"media byte 0x12", [](TinyFat& f) { f.Bytes()[21] = 0x12; }, kUnknownMedia, kNoBootSector},
      {"no sectors per FAT", [](TinyFat& f) { f.Put16(22, 0); }, kUnknownMedia, kContradiction},
      {"no root entries", [](TinyFat& f) { f.Put16(17, 0); }, kUnknownMedia, kContradiction},
      {"no data area", [](TinyFat& f) { f.Put16(19, 4); }, kUnknownMedia, kContradiction},
      {"a FAT too small for its clusters",
       [](TinyFat& f) {
         f.Bytes().resize(3000 * TinyFat::kSector);
         f.Put16(19, 3000);
       },
       kUnknownMedia, kContradiction},
      {"zeroed", [](TinyFat& f) { std::memset(f.Bytes().data(), 0, 512); }, kUnknownMedia, kNoBootSector},
      {"the first FAT cut by the end of the file", [](TinyFat& f) { f.Bytes().resize(TinyFat::kSector + 100); },
       kReadFault, "the first FAT lies past the end of the file"},
      {"shorter than a boot sector", [](TinyFat& f) { f.Bytes().resize(100); }, kReadFault,
       "the file is too short for a boot sector"},
      {"empty", [](TinyFat& f) { f.Bytes().clear(); }, kReadFault, "the file is too short for a boot sector"},
  };
  for (const Case& c : cases) {
    TinyFat fat;
    c.apply(fat);
    const auto opened = OpenImageDrive(fat.File(), 0);
    ImageDrive& drive = *opened;
    EXPECT_EQ(drive.Status(), c.status) << c.defect;
    DirectoryRef root;
    EXPECT_EQ(drive.OpenRoot(root), c.status) << c.defect;
    EXPECT_EQ(drive.FreeBytes(), -1) << c.defect;
    const FatVolume volume(std::make_shared<FileSource>(fat.File()));
    EXPECT_EQ(volume.Problem(), c.problem) << c.defect;
    EXPECT_EQ(volume.Kind(), "") << c.defect;
  }
}

// A floppy as DOS 1 wrote it: no BPB in its boot sector (fill bytes where
// one would be), both FATs beginning with the media byte and two bytes of
// 0xFF. In the root, after the FATs, DOS1.TXT of 9 bytes and SUB, the first
// cluster after the root, which holds INSIDE.TXT of 3 bytes.
std::vector<unsigned char> Dos1Floppy(std::size_t kib, unsigned char media, std::size_t fatSectors,
                                      std::size_t rootEntries, unsigned char fill) {
  constexpr std::size_t kSector = 512;
  std::vector<unsigned char> bytes(kib * 1024, 0);
  std::memset(bytes.data(), fill, kSector);
  for (std::size_t fat : {kSector, (1 + fatSectors) * kSector}) {
    const unsigned char start[] = {media, 0xFF, 0xFF, 0xFF, 0x0F};  // and cluster 2 ends its chain
    std::memcpy(bytes.data() + fat, start, sizeof start);
  }
  const auto entry = [&](std::size_t at, const char(&name)[12], unsigned char attribute, unsigned char cluster,
                         unsigned char size) {
    std::memcpy(bytes.data() + at, name, 11);
    bytes[at + 11] = attribute;
    bytes[at + 26] = cluster;
    bytes[at + 28] = size;
  };
  const std::size_t root = (1 + 2 * fatSectors) * kSector;
  entry(root, "DOS1    TXT", 0x20, 0, 9);
  entry(root + 32, "SUB        ", 0x10, 2, 0);
  entry(root + rootEntries * 32, "INSIDE  TXT", 0x20, 0, 3);
  return bytes;
}

int FileOf(const std::vector<unsigned char>& bytes) { return testing::DescriptorWithBytes(bytes.data(), bytes.size()); }

// Read by the media byte with DOS's table of floppy formats: the root after
// the FATs, the data after the root, and the space of a blank disk as DOS
// gave it (less SUB's cluster).
TEST(ImageDrive, ReadsAFloppyWithoutABpbByItsMediaByte) {
  struct Case {
    std::size_t kib;
    unsigned char media;
    std::size_t fatSectors, rootEntries, clusterBytes;
    unsigned char fill;  // of the boot sector
    std::int64_t diskBytes;
  };
  const Case cases[] = {
      {160, 0xFE, 1, 64, 512, 0x00, 160256},    {180, 0xFC, 2, 64, 512, 0xF6, 179712},
      {320, 0xFF, 1, 112, 1024, 0x00, 322560},  {360, 0xFD, 2, 112, 1024, 0xF6, 362496},
      {720, 0xF9, 3, 112, 1024, 0x00, 730112},  {1200, 0xF9, 7, 224, 512, 0xF6, 1213952},
      {1440, 0xF0, 9, 224, 512, 0x00, 1457664}, {2880, 0xF0, 9, 240, 1024, 0xF6, 2931712},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kib);
    const auto bytes = Dos1Floppy(c.kib, c.media, c.fatSectors, c.rootEntries, c.fill);
    const FatVolume volume(std::make_shared<FileSource>(FileOf(bytes)));
    EXPECT_EQ(volume.Kind(), "FAT12");
    const auto opened = OpenImageDrive(FileOf(bytes), 0);
    ASSERT_EQ(opened->Status(), kDosSuccess);
    DirectoryRef root, sub;
    ASSERT_EQ(opened->OpenRoot(root), kDosSuccess);
    EXPECT_EQ(Names(root), (std::vector<Listed>{{"DOS1.TXT", 0x20, 9}, {"SUB", 0x10, 0}}));
    EXPECT_EQ(root->endStatus, kNoMoreFiles);
    ASSERT_EQ(root->OpenSubdirectory(1, sub), kDosSuccess);
    EXPECT_EQ(Names(sub), (std::vector<Listed>{{"INSIDE.TXT", 0x20, 3}}));
    EXPECT_EQ(opened->FreeBytes(), c.diskBytes - static_cast<std::int64_t>(c.clusterBytes));
  }
}

// What DOS's table does not know stays unknown media, and a BPB that can be
// read comes before the table.
TEST(ImageDrive, ReadsTheMediaByteOnlyWithoutABpbOnAStandardFloppy) {
  struct Case {
    const char* floppy;
    std::vector<unsigned char> bytes;
  };
  const auto with = [](std::vector<unsigned char> bytes, std::size_t at, unsigned char value) {
    bytes[at] = value;
    return bytes;
  };
  std::vector<unsigned char> longer = Dos1Floppy(160, 0xFE, 1, 64, 0);
  longer.push_back(0);
  const Case refused[] = {
      {"160K's media byte on a 360K disk", Dos1Floppy(360, 0xFE, 2, 112, 0)},
      {"the hard disk's media byte on a 1.44M disk", Dos1Floppy(1440, 0xF8, 9, 224, 0)},
      {"a FAT whose second byte is not 0xFF", with(Dos1Floppy(360, 0xFD, 2, 112, 0), 513, 0x00)},
      {"a 160K disk and a byte", longer},
  };
  for (const Case& c : refused) {
    const FatVolume volume(std::make_shared<FileSource>(FileOf(c.bytes)));
    EXPECT_EQ(volume.Status(), kUnknownMedia) << c.floppy;
    EXPECT_EQ(volume.Problem(), "no FAT boot sector") << c.floppy;
  }

  // A 1.44M disk whose FAT begins as the table's 1.44M format, with a BPB
  // of two sectors per cluster, 112 root entries and FATs of 5 sectors.
  std::vector<unsigned char> bytes = Dos1Floppy(1440, 0xF0, 5, 112, 0);
  const unsigned char bpb[] = {0x00, 0x02, 2, 1, 0, 2, 112, 0, 0x40, 0x0B, 0xF0, 5, 0};
  std::memcpy(bytes.data() + 11, bpb, sizeof bpb);
  const auto opened = OpenImageDrive(FileOf(bytes), 0);
  DirectoryRef root;
  ASSERT_EQ(opened->OpenRoot(root), kDosSuccess);
  EXPECT_EQ(Names(root), (std::vector<Listed>{{"DOS1.TXT", 0x20, 9}, {"SUB", 0x10, 0}}));
  EXPECT_EQ(opened->FreeBytes(), 1430 * 1024);
}

// Archives keep images with their unused end cut off: what lies past the
// end of the file reads as zeros, but a directory's sector or cluster that
// lies wholly past it is a read fault, and so is one the end cuts when the
// FAT has the directory go on into another cluster.
TEST(ImageDrive, ReadsAVolumeCutShortAsFarAsItsFileGoes) {
  struct Case {
    const char* cut;
    void (*apply)(TinyFat&);
    std::int16_t rootEnd;
    std::size_t rootEntries;
    std::int16_t subEnd;  // when the root lists SUB
    std::size_t subEntries;
    std::int64_t freeBytes;
  };
  const Case cases[] = {
      {"after its last non-zero byte",
       [](TinyFat& f) {
         std::size_t last = f.Bytes().size();
         while (f.Bytes()[last - 1] == 0) --last;
         ASSERT_EQ(last, TinyFat::kData + 2 * 32 + 29) << "INNER.DAT's size";
         f.Bytes().resize(last);
       },
       kNoMoreFiles, 4, kNoMoreFiles, 3, 59 * 512},
      // The FAT counts cluster 62 too, free.
      {"a sector before the end its boot sector gives", [](TinyFat& f) { f.Put16(19, 65); }, kNoMoreFiles, 4,
       kNoMoreFiles, 3, 60 * 512},
      {"at the end of the first FAT", [](TinyFat& f) { f.Bytes().resize(2 * TinyFat::kSector); }, kReadFault, 0,
       kReadFault, 0, 59 * 512},
      // 339 clusters: the FAT's last entry takes its last byte.
      {"at the end of a full first FAT",
       [](TinyFat& f) {
         f.Put16(19, 343);
         f.Bytes().resize(2 * TinyFat::kSector);
       },
       kReadFault, 0, kReadFault, 0, 338 * 512},
      {"in the root, after its second entry", [](TinyFat& f) { f.Bytes().resize(TinyFat::kRoot + 2 * 32); },
       kNoMoreFiles, 2, kReadFault, 0, 59 * 512},
      {"at the start of SUB", [](TinyFat& f) { f.Bytes().resize(TinyFat::kData); }, kNoMoreFiles, 4, kReadFault, 0,
       59 * 512},
      {"in SUB's only cluster", [](TinyFat& f) { f.Bytes().resize(TinyFat::kData + 2 * 32); }, kNoMoreFiles, 4,
       kNoMoreFiles, 2, 59 * 512},
      {"in SUB's first cluster of two",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.FillCluster(3);
         f.SetFat(2, 3);
         f.SetFat(3, 0xFFF);
         f.Bytes().resize(TinyFat::kData + 5 * 32);
       },
       kNoMoreFiles, 4, kReadFault, 5, 58 * 512},
      {"after SUB's first cluster of two",
       [](TinyFat& f) {
         f.FillCluster(2);
         f.FillCluster(3);
         f.SetFat(2, 3);
         f.SetFat(3, 0xFFF);
         f.Bytes().resize(TinyFat::kData + TinyFat::kSector);
       },
       kNoMoreFiles, 4, kReadFault, 16, 58 * 512},
  };
  for (const Case& c : cases) {
    TinyFat fat;
    c.apply(fat);
    const auto opened = OpenImageDrive(fat.File(), 0);
    ImageDrive& drive = *opened;
    ASSERT_EQ(drive.Status(), kDosSuccess) << c.cut;
    DirectoryRef root;
    ASSERT_EQ(drive.OpenRoot(root), kDosSuccess) << c.cut;
    EXPECT_EQ(root->endStatus, c.rootEnd) << c.cut;
    EXPECT_EQ(root->entries.size(), c.rootEntries) << c.cut;
    if (!root->entries.empty()) {
      DirectoryRef sub;
      ASSERT_EQ(root->OpenSubdirectory(0, sub), kDosSuccess) << c.cut;
      EXPECT_EQ(sub->endStatus, c.subEnd) << c.cut;
      EXPECT_EQ(sub->entries.size(), c.subEntries) << c.cut;
    }
    EXPECT_EQ(drive.FreeBytes(), c.freeBytes) << c.cut;
  }
}

// An MBR of 512 bytes: a Linux partition in slot 1, the volume in slot 2,
// an extended partition in slot 3 whose one logical drive is a volume too.
TEST(FindFatVolume, NumbersPartitionsAsLinuxDoes) {
  TinyFat volume;
  const std::size_t sector = TinyFat::kSector;
  std::vector<unsigned char> image(sector);  // the MBR
  auto slot = [&](std::vector<unsigned char>& table, std::size_t at, int index, unsigned char type,
                  std::uint32_t start) {
    unsigned char* e = table.data() + at + 446 + 16 * index;
    e[4] = type;
    for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<unsigned char>(start >> (8 * i));
    for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<unsigned char>(64u >> (8 * i));
    table[at + 510] = 0x55;
    table[at + 511] = 0xAA;
  };
  slot(image, 0, 0, 0x83, 1);  // sectors 1 to 64: not FAT
  image.resize(65 * sector);
  image.insert(image.end(), volume.Bytes().begin(), volume.Bytes().end());  // sector 65
  slot(image, 0, 1, 0x01, 65);
  const std::size_t extended = image.size() / sector;  // sector 129: the EBR
  slot(image, 0, 2, 0x05, static_cast<std::uint32_t>(extended));
  image.resize(image.size() + sector);
  slot(image, extended * sector, 0, 0x01, 1);  // the logical drive, one sector after its EBR
  image.insert(image.end(), volume.Bytes().begin(), volume.Bytes().end());

  const auto disk = std::make_shared<FileSource>(testing::DescriptorWithBytes(image.data(), image.size()));
  struct Case {
    int partition;
    std::int16_t status;
    std::uint64_t offset;
  };
  for (const Case& c : {Case{0, 0, 65 * sector}, Case{2, 0, 65 * sector}, Case{5, 0, (extended + 1) * sector},
                        Case{1, kUnknownMedia, 0}, Case{3, kUnknownMedia, 0}, Case{6, kUnknownMedia, 0}}) {
    std::unique_ptr<Volume> volume;
    VolumePlace place;
    EXPECT_EQ(FindVolume(disk, c.partition, volume, place), c.status) << c.partition;
    if (c.status == kDosSuccess) {
      EXPECT_EQ(place.offset, c.offset) << c.partition;
    }
  }
}

// QUENNET_DRIVE_A=IMAGE:N, IMAGE a bare volume: the status of the drive.
TEST(ImageMapping, PartitionZeroAndLeadingZerosNameNoPartition) {
  testing::TempFolder t;
  TinyFat volume;
  const std::string image = t / "tiny.img";
  FILE* out = std::fopen(image.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(volume.Bytes().data(), 1, volume.Bytes().size(), out), volume.Bytes().size());
  ASSERT_EQ(std::fclose(out), 0);
  struct Case {
    const char* suffix;
    std::int16_t status;
  };
  for (const Case& c : {Case{"", kDosSuccess}, Case{":0", kUnknownMedia}, Case{":00", kUnknownMedia},
                        Case{":01", kUnknownMedia}, Case{":1", kUnknownMedia}}) {
    testing::SetEnvironment("QUENNET_DRIVE_A", image + c.suffix);
    SetUpDrivesFromEnvironment();
    const auto* drive = dynamic_cast<const ImageDrive*>(DriveSlotOf(1)->drive.get());
    ASSERT_NE(drive, nullptr) << c.suffix;
    EXPECT_EQ(drive->Status(), c.status) << c.suffix;
  }
  testing::UnsetEnvironment("QUENNET_DRIVE_A");
  UnmountAllDrives();
}

// A letter mapped to an image is opened when the run first reads it, not
// when the drives are set up: one the run never reads is never opened.
TEST(ImageMapping, AnImageIsOpenedWhenTheDriveIsFirstRead) {
  testing::TempFolder t;
  TinyFat volume;
  const std::string image = t / "later.img";
  const auto write = [&image](const std::vector<unsigned char>& bytes) {
    FILE* out = std::fopen(image.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    ASSERT_EQ(std::fclose(out), 0);
  };
  write(std::vector<unsigned char>(volume.Bytes().size(), 0));  // no volume yet
  testing::SetEnvironment("QUENNET_DRIVE_B", image);
  SetUpDrivesFromEnvironment();
  write(volume.Bytes());
  DirectoryRef root;
  EXPECT_EQ(DriveSlotOf(2)->drive->OpenRoot(root), kDosSuccess);
  EXPECT_EQ(DriveSlotOf(2)->drive->FreeBytes(), 59 * 512);
  testing::UnsetEnvironment("QUENNET_DRIVE_B");
  UnmountAllDrives();
}

// What FindVolume found: its status, and where.
struct Finding {
  std::int16_t status;
  std::uint64_t offset = 0;
  std::string_view table = "";
  int partition = 0;
  std::string type = "";
  std::uint64_t bytes = 0;
  bool operator==(const Finding&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Finding& f) {
  return out << f.status << " at " << f.offset << " (" << f.table << " " << f.partition << " " << f.type << " "
             << f.bytes << ")";
}

Finding Find(const std::string& disk, int partition) {
  const auto source = std::make_shared<testing::StringSource>(disk);
  std::unique_ptr<Volume> volume;
  VolumePlace place;
  const std::int16_t status = FindVolume(source, partition, volume, place);
  if (status != kDosSuccess) return {status};
  EXPECT_NE(volume, nullptr);
  return {status, place.offset, place.table, place.partition, place.type, place.bytes};
}

// Writes the volume's bytes into disk at the 512-byte sector lba.
void PlaceVolume(std::string& disk, std::size_t lba, TinyFat& volume) {
  std::copy(volume.Bytes().begin(), volume.Bytes().end(), disk.begin() + static_cast<std::ptrdiff_t>(lba * 512));
}

// A GPT disk of 512 sectors: entry 1 Linux holding the volume, entry 2
// unused, 3 of thirdType holding the volume, 4 of fourthType holding
// nothing, 5 and 6 overlapping (5 holds the volume).
std::string GptDiskOf(TinyFat& volume, const Guid& thirdType, const Guid& fourthType) {
  testing::GptLayout l;
  l.sectors = 512;
  l.entries = {{0, testing::kLinuxGuid, 40, 103},
               {2, thirdType, 104, 167},
               {3, fourthType, 168, 231},
               {4, testing::kLinuxGuid, 232, 295},
               {5, testing::kLinuxGuid, 290, 353}};
  std::string disk = testing::MakeGptDisk(l);
  for (std::size_t lba : {40, 104, 232}) PlaceVolume(disk, lba, volume);
  return disk;
}

TEST(FindFatVolume, OnGptTheFirstOfAFatTypeOrByNumberWhateverItsType) {
  TinyFat volume;
  const std::string disk = GptDiskOf(volume, testing::kEfiSystemGuid, testing::kBasicDataGuid);
  const std::uint64_t size = 64 * 512;
  struct Case {
    int partition;
    Finding found;
  };
  for (const Case& c : {Case{0, {kDosSuccess, 104 * 512, "GPT", 3, "EFI system partition", size}},
                        Case{1, {kDosSuccess, 40 * 512, "GPT", 1, "Linux filesystem", size}},
                        Case{3, {kDosSuccess, 104 * 512, "GPT", 3, "EFI system partition", size}},
                        Case{2, {kUnknownMedia}},  // an unused entry
                        Case{4, {kUnknownMedia}},  // basic data, but no FAT in it
                        Case{5, {kUnknownMedia}},  // overlaps 6
                        Case{129, {kUnknownMedia}}}) {
    EXPECT_EQ(Find(disk, c.partition), c.found) << c.partition;
  }
  // With no partition of a FAT type, the first that holds a FAT volume;
  // a partition of a FAT type that holds none is the drive all the same.
  EXPECT_EQ(Find(GptDiskOf(volume, testing::kLinuxGuid, testing::kLinuxGuid), 0),
            (Finding{kDosSuccess, 40 * 512, "GPT", 1, "Linux filesystem", size}));
  EXPECT_EQ(Find(GptDiskOf(volume, testing::kLinuxGuid, testing::kBasicDataGuid), 0), Finding{kUnknownMedia});
  // An entry that overlaps another is passed over, FAT in it or not.
  testing::GptLayout overlapping;
  overlapping.sectors = 512;
  overlapping.entries = {
      {0, testing::kLinuxGuid, 40, 103}, {1, testing::kLinuxGuid, 100, 163}, {2, testing::kLinuxGuid, 200, 263}};
  std::string disk2 = testing::MakeGptDisk(overlapping);
  for (std::size_t lba : {40, 200}) PlaceVolume(disk2, lba, volume);
  EXPECT_EQ(Find(disk2, 0), (Finding{kDosSuccess, 200 * 512, "GPT", 3, "Linux filesystem", size}));
}

// An MBR of slots of the given types: slot 1 at LBA 1 and slot 2 at LBA
// 65 hold the volume, slot 3 at 129 holds nothing, slot 4 is extended.
std::string MbrDiskOf(TinyFat& volume, std::uint8_t first, std::uint8_t second, std::uint8_t third) {
  std::string disk(260 * 512, '\0');
  const std::uint8_t types[] = {first, second, third, 0x0F};
  for (int slot = 0; slot < 4; ++slot) {
    const std::size_t e = 446 + 16 * static_cast<std::size_t>(slot);
    disk[e + 4] = static_cast<char>(types[slot]);
    testing::PutLe(disk, e + 8, 1 + 64 * slot, 4);
    testing::PutLe(disk, e + 12, 64, 4);
  }
  disk[510] = '\x55';
  disk[511] = '\xAA';
  for (std::size_t lba : {1, 65}) PlaceVolume(disk, lba, volume);
  return disk;
}

TEST(FindFatVolume, OnAnMbrTheFirstOfAFatTypeOrByNumberWhateverItsType) {
  TinyFat volume;
  const std::uint64_t size = 64 * 512;
  struct Case {
    std::uint8_t types[3];
    int partition;
    Finding found;
  };
  const Case cases[] = {
      {{0x83, 0xEF, 0x0C}, 0, {kDosSuccess, 65 * 512, "MBR", 2, "0xEF", size}},
      {{0x83, 0xEF, 0x0C}, 1, {kDosSuccess, 512, "MBR", 1, "0x83", size}},
      {{0x83, 0xEF, 0x0C}, 3, {kUnknownMedia}},  // a FAT type, no FAT in it
      {{0x83, 0xEF, 0x0C}, 4, {kUnknownMedia}},  // extended
      {{0x83, 0x07, 0x83}, 0, {kDosSuccess, 512, "MBR", 1, "0x83", size}},
      {{0x07, 0x83, 0x1C}, 0, {kUnknownMedia}},  // the first of a FAT type holds none
      {{0x07, 0x83, 0x00}, 0, {kDosSuccess, 512, "MBR", 1, "0x07", size}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(MbrDiskOf(volume, c.types[0], c.types[1], c.types[2]), c.partition), c.found)
        << int{c.types[0]} << " " << int{c.types[1]} << " " << int{c.types[2]} << " :" << c.partition;
  }
}

// An extended partition whose chain of logical drives comes back to an
// earlier table: each logical drive is listed once and the reading ends.
TEST(ListPartitions, AChainThatLoopsEndsWhereItComesBack) {
  const std::size_t sector = 512;
  auto put = [](std::vector<unsigned char>& disk, std::size_t table, int index, unsigned char type,
                std::uint32_t start) {
    unsigned char* e = disk.data() + table + 446 + 16 * index;
    e[4] = type;
    for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<unsigned char>(start >> (8 * i));
    disk[table + 510] = 0x55;
    disk[table + 511] = 0xAA;
  };
  struct Case {
    const char* chain;
    std::uint32_t secondNext;  // where the second EBR's link points, relative to the extended partition
    std::size_t logical;       // logical drives listed
  };
  for (const Case& c : {Case{"to itself", 2, 2}, Case{"back to the first", 0, 2}, Case{"forward", 4, 3}}) {
    // The extended partition at sector 10: EBRs at 10, 12 and 14.
    std::vector<unsigned char> disk(20 * sector);
    put(disk, 0, 0, 0x05, 10);
    put(disk, 10 * sector, 0, 0x01, 1);
    put(disk, 10 * sector, 1, 0x05, 2);
    put(disk, 12 * sector, 0, 0x01, 1);
    put(disk, 12 * sector, 1, 0x05, c.secondNext);
    put(disk, 14 * sector, 0, 0x01, 1);
    const FileSource source(testing::DescriptorWithBytes(disk.data(), disk.size()));
    const std::vector<Partition> partitions = ReadPartitionTable(source).partitions;
    ASSERT_EQ(partitions.size(), c.logical) << c.chain;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
      EXPECT_EQ(partitions[i].number, static_cast<int>(5 + i)) << c.chain;
      EXPECT_EQ(partitions[i].start, (11 + 2 * i) * sector) << c.chain;
    }
  }
}

}  // namespace
}  // namespace quennet
