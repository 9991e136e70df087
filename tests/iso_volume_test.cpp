#include "formats/iso9660/iso_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/image_opening.h"
#include "drives/image/image_drive.h"
#include "media/file_source.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::Listed;

constexpr std::uint8_t kHiddenFlag = 0x01;
constexpr std::uint8_t kDirFlag = 0x02;
constexpr std::uint8_t kAssociatedFlag = 0x04;
constexpr std::uint8_t kMoreFlag = 0x80;

// A disc of 24 sectors: descriptors at 16 (primary) and 17 (terminator),
// the root at 18, SUB at 19, file data from 20 on (never read).
//   root: ".", "..", SUB, README.TXT;1 (5 bytes)
//   SUB:  ".", "..", INNER.DAT;1 (7 bytes)
// On a High Sierra disc the same, in that format's layout.
class TinyIso {
 public:
  static constexpr std::size_t kSector = 2048;
  static constexpr std::uint32_t kPvd = 16, kEnd = 17, kRoot = 18, kSub = 19, kFiles = 20, kCount = 24;

  explicit TinyIso(bool highSierra = false) : hs_(highSierra), bytes_(kCount * kSector, 0), cursor_(kCount, 0) {
    Descriptor(kPvd, 1);
    Descriptor(kEnd, 255);
    unsigned char* d = At(kPvd);
    const std::size_t volumeId = hs_ ? 48 : 40;
    std::memset(d + volumeId, ' ', 32);
    std::memcpy(d + volumeId, "TINY DISC", 9);
    Both16(d + (hs_ ? 136 : 128), kSector);
    WriteRecord(d + (hs_ ? 180 : 156), std::string(1, '\0'), kRoot, kSector, kDirFlag);
    Add(kRoot, std::string(1, '\0'), kRoot, kSector, kDirFlag);
    Add(kRoot, std::string(1, '\1'), kRoot, kSector, kDirFlag);
    Add(kRoot, "SUB", kSub, kSector, kDirFlag);
    Add(kRoot, "README.TXT;1", kFiles, 5, 0);
    Add(kSub, std::string(1, '\0'), kSub, kSector, kDirFlag);
    Add(kSub, std::string(1, '\1'), kRoot, kSector, kDirFlag);
    Add(kSub, "INNER.DAT;1", kFiles + 1, 7, 0);
  }

  unsigned char* At(std::uint32_t sector) { return bytes_.data() + sector * kSector; }
  std::size_t Cursor(std::uint32_t sector) const { return cursor_[sector]; }
  void SetCursor(std::uint32_t sector, std::size_t at) { cursor_[sector] = at; }

  // Appends a directory record to sector; returns where it begins.
  std::size_t Add(std::uint32_t sector, const std::string& id, std::uint32_t extent, std::uint32_t length,
                  std::uint8_t flags) {
    const std::size_t at = cursor_[sector];
    cursor_[sector] += WriteRecord(At(sector) + at, id, extent, length, flags);
    return at;
  }
  // The root's data length, in its descriptor.
  void SetRootLength(std::uint32_t length) { Both32(At(kPvd) + (hs_ ? 180 : 156) + 10, length); }
  void SetRootExtent(std::uint32_t extent) { Both32(At(kPvd) + (hs_ ? 180 : 156) + 2, extent); }
  void SetBlockSize(std::uint32_t size) { Both16(At(kPvd) + (hs_ ? 136 : 128), size); }
  void Descriptor(std::uint32_t sector, std::uint8_t type) {
    unsigned char* d = At(sector);
    if (hs_) {
      Both32(d, sector);
      d[8] = type;
      std::memcpy(d + 9, "CDROM", 5);
      d[14] = 1;
    } else {
      d[0] = type;
      std::memcpy(d + 1, "CD001", 5);
      d[6] = 1;
    }
  }

  std::vector<unsigned char>& Bytes() { return bytes_; }
  // Makes the disc sectors long, zeros after what it held.
  void Resize(std::uint32_t sectors) {
    bytes_.resize(sectors * kSector);
    cursor_.resize(sectors);
  }

  // An open file with these bytes, for a drive to take over.
  int File() const { return testing::DescriptorWithBytes(bytes_.data(), bytes_.size()); }

 private:
  static void Both16(unsigned char* p, std::uint32_t v) {
    p[0] = p[3] = static_cast<unsigned char>(v);
    p[1] = p[2] = static_cast<unsigned char>(v >> 8);
  }
  static void Both32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = static_cast<unsigned char>(v >> (8 * i));
  }
  std::size_t WriteRecord(unsigned char* r, const std::string& id, std::uint32_t extent, std::uint32_t length,
                          std::uint8_t flags) const {
    const std::size_t size = (33 + id.size() + 1) & ~std::size_t{1};
    r[0] = static_cast<unsigned char>(size);
    Both32(r + 2, extent);
    Both32(r + 10, length);
    r[hs_ ? 24 : 25] = flags;
    r[32] = static_cast<unsigned char>(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    return size;
  }

  bool hs_;
  std::vector<unsigned char> bytes_;
  std::vector<std::size_t> cursor_;
};

std::vector<Listed> Names(const DirectoryRef& dir) {
  std::vector<Listed> out;
  for (const DirEntry& e : dir->entries) out.push_back({std::string(e.Name()), e.attribute, e.size});
  return out;
}

DirectoryRef Root(ImageDrive& drive) {
  DirectoryRef root;
  EXPECT_EQ(drive.OpenRoot(root), kDosSuccess);
  return root;
}

TEST(CdImage, ListsTheDiscAsDosSawIt) {
  for (const bool highSierra : {false, true}) {
    SCOPED_TRACE(highSierra ? "High Sierra" : "ISO 9660");
    TinyIso iso(highSierra);
    iso.Add(TinyIso::kRoot, "NOEXT.;1", TinyIso::kFiles, 3, 0);
    iso.Add(TinyIso::kRoot, "HIDDEN.SYS;1", TinyIso::kFiles, 4, kHiddenFlag);
    iso.Add(TinyIso::kRoot, "ASSOC.TXT;1", TinyIso::kFiles, 6, kAssociatedFlag);
    iso.Add(TinyIso::kRoot, "HIDDIR", TinyIso::kSub + 1, TinyIso::kSector, kDirFlag | kHiddenFlag);
    const auto drive = OpenImageDrive(iso.File(), 0);
    ASSERT_EQ(drive->Status(), kDosSuccess);
    const DirectoryRef root = Root(*drive);
    // The label first, no "." or ".." in the root, the associated file left out.
    EXPECT_EQ(Names(root), (std::vector<Listed>{{"TINY DISC", 0x08, 0},
                                                {"SUB", 0x10, 2048},
                                                {"README.TXT", 0x01, 5},
                                                {"NOEXT", 0x01, 3},
                                                {"HIDDEN.SYS", 0x03, 4},
                                                {"HIDDIR", 0x12, 2048}}));
    EXPECT_EQ(root->endStatus, kNoMoreFiles);
    DirectoryRef sub;
    ASSERT_EQ(root->OpenSubdirectory(1, sub), kDosSuccess);
    EXPECT_EQ(Names(sub), (std::vector<Listed>{{".", 0x10, 0}, {"..", 0x10, 0}, {"INNER.DAT", 0x01, 7}}));
    EXPECT_EQ(sub->endStatus, kNoMoreFiles);
    EXPECT_EQ(drive->FreeBytes(), 0);
  }
}

TEST(CdImage, NamesLoseTheirVersionAndAreCutTo83InCapitals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSTALL.TXT;1", "INSTALL.TXT"},
      {"NOEXT.;1", "NOEXT"},
      {"NOVERS.TXT", "NOVERS.TXT"},
      {"DOTS..;1", "DOTS"},
      {"LONGFILENAME.TEXT;1", "LONGFILE.TEX"},
      {"ABCDEFGHIJ;2", "ABCDEFGH"},
      {"TWO.DOTS.IN;1", "TWO.DOT"},
      {"lower.case;1", "LOWER.CAS"},
      {"SEMI;COLON;1", "SEMI"},
      {".HIDDEN;1", ".HID"},
      {"TAB\tNAME;1", "TAB_NAME"},
  };
  TinyIso iso;
  for (const auto& [id, name] : cases) iso.Add(TinyIso::kRoot, id, TinyIso::kFiles, 1, 0);
  const auto drive = OpenImageDrive(iso.File(), 0);
  const DirectoryRef root = Root(*drive);
  ASSERT_EQ(root->entries.size(), 3 + cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(root->entries[3 + i].Name(), cases[i].second) << cases[i].first;
  }
}

TEST(CdImage, FileInSeveralExtentsIsOneFileOfTheirSum) {
  TinyIso iso;
  iso.Add(TinyIso::kRoot, "BIG.DAT;1", TinyIso::kFiles, 1000, kMoreFlag);
  iso.Add(TinyIso::kRoot, "BIG.DAT;1", TinyIso::kFiles + 1, 2000, kMoreFlag);
  iso.Add(TinyIso::kRoot, "BIG.DAT;1", TinyIso::kFiles + 2, 3, 0);
  iso.Add(TinyIso::kRoot, "BIG.DAT;1", TinyIso::kFiles + 3, 4, 0);  // another file of that name, aliased
  iso.Add(TinyIso::kRoot, "CUT.DAT;1", TinyIso::kFiles, 10, kMoreFlag);
  iso.Add(TinyIso::kRoot, "NEXT.DAT;1", TinyIso::kFiles, 20, 0);
  const auto drive = OpenImageDrive(iso.File(), 0);
  const DirectoryRef root = Root(*drive);
  EXPECT_EQ(Names(root), (std::vector<Listed>{{"TINY DISC", 0x08, 0},
                                              {"SUB", 0x10, 2048},
                                              {"README.TXT", 0x01, 5},
                                              {"BIG.DAT", 0x01, 3003},
                                              {"BIG~1.DAT", 0x01, 4},
                                              {"CUT.DAT", 0x01, 10},
                                              {"NEXT.DAT", 0x01, 20}}));
}

TEST(CdImage, DescriptorsThatDoNotAddUpAreUnknownMedia) {
  const std::vector<std::pair<const char*, std::function<void(TinyIso&)>>> cases = {
      {"block size 4096", [](TinyIso& i) { i.SetBlockSize(4096); }},
      {"block size 512", [](TinyIso& i) { i.SetBlockSize(512); }},
      {"root past the end", [](TinyIso& i) { i.SetRootExtent(TinyIso::kCount); }},
      {"root running past the end", [](TinyIso& i) { i.SetRootLength(7 * TinyIso::kSector); }},
      {"root of no bytes", [](TinyIso& i) { i.SetRootLength(0); }},
      {"no terminator", [](TinyIso& i) { i.Descriptor(TinyIso::kEnd, 2); }},
      {"no primary", [](TinyIso& i) { i.Descriptor(TinyIso::kPvd, 2); }},
      {"root not a directory", [](TinyIso& i) { i.At(TinyIso::kPvd)[156 + 25] = 0; }},
  };
  for (const auto& [defect, apply] : cases) {
    SCOPED_TRACE(defect);
    TinyIso iso;
    apply(iso);
    EXPECT_EQ(OpenImageDrive(iso.File(), 0)->Status(), kUnknownMedia);
  }
  // Cut off before its descriptors, the disc is not there at all.
  TinyIso iso;
  iso.Bytes().resize(16 * TinyIso::kSector + 100);
  EXPECT_EQ(OpenImageDrive(iso.File(), 0)->Status(), kUnknownMedia);
}

TEST(CdImage, DescriptorsAreReadUpToTheirLimit) {
  // Supplementary descriptors at 16 to 19 and the primary, then the
  // terminator at 21: six descriptors.
  TinyIso iso;
  iso.Resize(30);
  std::memcpy(iso.At(21), iso.At(TinyIso::kEnd), TinyIso::kSector);
  std::memcpy(iso.At(20), iso.At(TinyIso::kPvd), TinyIso::kSector);
  for (std::uint32_t s = 16; s < 20; ++s) iso.Descriptor(s, 2);
  auto source = std::make_shared<FileSource>(iso.File());
  EXPECT_EQ(IsoVolume(source, {.maxDescriptors = 6}).Status(), kDosSuccess);
  EXPECT_EQ(IsoVolume(source, {.maxDescriptors = 5}).Status(), kUnknownMedia);
}

struct BrokenRecord {
  const char* defect;
  std::function<void(TinyIso&)> apply;
  std::vector<std::string> listed;  // the root's names after the label
  std::int16_t endStatus;
};

// Names of records that fill a sector.
std::string Filler(int k) {
  std::string name = "F000.TXT";
  name[1] = static_cast<char>('0' + k / 100);
  name[2] = static_cast<char>('0' + k / 10 % 10);
  name[3] = static_cast<char>('0' + k % 10);
  return name;
}

TEST(CdImage, BrokenRecordsEndTheirDirectoryWhereTheyAre) {
  // The root's records take 150 bytes, each filler 44: 43 fillers leave 6.
  std::vector<std::string> filled{"SUB", "README.TXT"};
  for (int k = 0; k < 43; ++k) filled.push_back(Filler(k));
  const std::vector<BrokenRecord> cases = {
      {"record of length 0: the next sector goes on",
       [](TinyIso& i) {
         i.SetRootLength(2 * TinyIso::kSector);
         i.Add(TinyIso::kSub, "AFTER.TXT;1", TinyIso::kFiles, 1, 0);  // the root's second sector
       },
       {"SUB", "README.TXT", "INNER.DAT", "AFTER.TXT"},
       kNoMoreFiles},
      {"record past its sector",
       [](TinyIso& i) {
         for (int k = 0; i.Cursor(TinyIso::kRoot) + 44 <= TinyIso::kSector; ++k) {
           i.Add(TinyIso::kRoot, Filler(k) + ";1", TinyIso::kFiles, 1, 0);
         }
         // A whole record, its last 38 bytes in the root's second sector.
         i.SetRootLength(2 * TinyIso::kSector);
         i.Add(TinyIso::kRoot, "LAST.TXT;1", TinyIso::kFiles, 1, 0);
       },
       filled, kSectorNotFound},
      {"identifier longer than its record",
       [](TinyIso& i) {
         const std::size_t at = i.Add(TinyIso::kRoot, "LONG.TXT;1", TinyIso::kFiles, 1, 0);
         i.At(TinyIso::kRoot)[at + 32] = 40;
         i.Add(TinyIso::kRoot, "NEVER.TXT;1", TinyIso::kFiles, 1, 0);
       },
       {"SUB", "README.TXT"},
       kSectorNotFound},
      {"record shorter than its fields, at the end of the directory",
       [](TinyIso& i) {
         for (int k = 0; i.Cursor(TinyIso::kRoot) + 44 <= TinyIso::kSector; ++k) {
           i.Add(TinyIso::kRoot, Filler(k) + ";1", TinyIso::kFiles, 1, 0);
         }
         i.At(TinyIso::kRoot)[i.Cursor(TinyIso::kRoot)] = 6;
       },
       filled, kSectorNotFound},
      {"directory outside the image",
       [](TinyIso& i) {
         i.Add(TinyIso::kRoot, "FAR", TinyIso::kCount, TinyIso::kSector, kDirFlag);
         i.Add(TinyIso::kRoot, "NEVER.TXT;1", TinyIso::kFiles, 1, 0);
       },
       {"SUB", "README.TXT"},
       kSectorNotFound},
      {"directory running past the end",
       [](TinyIso& i) { i.Add(TinyIso::kRoot, "LONG", TinyIso::kFiles, 5 * TinyIso::kSector, kDirFlag); },
       {"SUB", "README.TXT"},
       kSectorNotFound},
      {"file outside the image: only its size is listed",
       [](TinyIso& i) { i.Add(TinyIso::kRoot, "GONE.DAT;1", 1u << 30, 1u << 31, 0); },
       {"SUB", "README.TXT", "GONE.DAT"},
       kNoMoreFiles},
  };
  for (const BrokenRecord& c : cases) {
    SCOPED_TRACE(c.defect);
    TinyIso iso;
    c.apply(iso);
    const auto drive = OpenImageDrive(iso.File(), 0);
    ASSERT_EQ(drive->Status(), kDosSuccess);
    const DirectoryRef root = Root(*drive);
    std::vector<std::string> names;
    for (std::size_t i = 1; i < root->entries.size(); ++i) names.emplace_back(root->entries[i].Name());
    EXPECT_EQ(names, c.listed);
    EXPECT_EQ(root->endStatus, c.endStatus);
  }
}

TEST(CdImage, DirectoryReadTwiceOrAboveItselfIsBroken) {
  TinyIso iso;
  iso.Add(TinyIso::kRoot, "AGAIN", TinyIso::kSub, TinyIso::kSector, kDirFlag);
  iso.Add(TinyIso::kSub, "UP", TinyIso::kRoot, TinyIso::kSector, kDirFlag);
  const auto drive = OpenImageDrive(iso.File(), 0);
  const DirectoryRef root = Root(*drive);
  ASSERT_EQ(root->entries[3].Name(), "AGAIN");
  DirectoryRef sub;
  ASSERT_EQ(root->OpenSubdirectory(1, sub), kDosSuccess);
  ASSERT_EQ(sub->entries.size(), 4u);
  DirectoryRef up;
  EXPECT_EQ(sub->OpenSubdirectory(3, up), kSectorNotFound);
  DirectoryRef again;
  ASSERT_EQ(root->OpenSubdirectory(3, again), kDosSuccess);
  EXPECT_TRUE(again->entries.empty());
  EXPECT_EQ(again->endStatus, kSectorNotFound);
}

TEST(CdImage, DirectoryIsReadUpToItsLimit) {
  TinyIso iso;
  iso.SetRootLength(2 * TinyIso::kSector);
  iso.Add(TinyIso::kSub, "AFTER.TXT;1", TinyIso::kFiles, 1, 0);
  auto source = std::make_shared<FileSource>(iso.File());
  for (const std::uint64_t limit : {std::uint64_t{2 * TinyIso::kSector}, std::uint64_t{TinyIso::kSector}}) {
    IsoVolume volume(source, {.maxDirectoryBytes = limit});
    VolumeListing listing;
    const std::int16_t status = volume.ReadRoot(listing);
    EXPECT_EQ(status, limit < 2 * TinyIso::kSector ? kSectorNotFound : kDosSuccess);
    EXPECT_EQ(listing.entries.back().Name(), limit < 2 * TinyIso::kSector ? "README.TXT" : "AFTER.TXT");
  }
}

// Names that come out alike after the cut (and in capitals) get aliases
// by the host folders' rules, in record order, past every name the
// directory has as it is; so does a name no search could reach. Each
// directory so named opens as itself.
TEST(CdImage, NamesAlikeAfterTheCutGetAliases) {
  TinyIso iso;
  iso.Resize(30);
  iso.Add(TinyIso::kRoot, "LONGDIRNAME1", 24, TinyIso::kSector, kDirFlag);
  iso.Add(TinyIso::kRoot, "LONGDIRNAME2", 25, TinyIso::kSector, kDirFlag);
  iso.Add(TinyIso::kRoot, "longdirname3", 26, TinyIso::kSector, kDirFlag);
  iso.Add(TinyIso::kRoot, "LONGDI~1.;1", TinyIso::kFiles, 1, 0);
  iso.Add(TinyIso::kRoot, "LONGFILENAME.TEXT;1", TinyIso::kFiles, 2, 0);
  iso.Add(TinyIso::kRoot, "longfilename.texture;1", TinyIso::kFiles, 3, 0);
  iso.Add(TinyIso::kRoot, "readme.txt;1", TinyIso::kFiles, 4, 0);
  iso.Add(TinyIso::kRoot, "...X;1", TinyIso::kFiles, 5, 0);
  iso.Add(TinyIso::kRoot, "sub", TinyIso::kFiles, 6, 0);
  for (std::uint32_t s = 24; s <= 26; ++s) {
    iso.Add(s, std::string(1, '\0'), s, TinyIso::kSector, kDirFlag);
    iso.Add(s, std::string(1, '\1'), TinyIso::kRoot, TinyIso::kSector, kDirFlag);
    iso.Add(s, "IN" + std::to_string(s) + ".TXT;1", TinyIso::kFiles, s, 0);
  }
  const auto drive = OpenImageDrive(iso.File(), 0);
  const DirectoryRef root = Root(*drive);
  EXPECT_EQ(Names(root), (std::vector<Listed>{{"TINY DISC", 0x08, 0},
                                              {"SUB", 0x10, 2048},
                                              {"README.TXT", 0x01, 5},
                                              {"LONGDIRN", 0x10, 2048},
                                              {"LONGDI~2", 0x10, 2048},
                                              {"LONGDI~3", 0x10, 2048},
                                              {"LONGDI~1", 0x01, 1},
                                              {"LONGFILE.TEX", 0x01, 2},
                                              {"LONGFI~1.TEX", 0x01, 3},
                                              {"README~1.TXT", 0x01, 4},
                                              {"_~1.X", 0x01, 5},
                                              {"SUB~1", 0x01, 6}}));
  EXPECT_TRUE(root->uniqueNames);
  for (std::size_t i = 3; i <= 5; ++i) {
    DirectoryRef sub;
    ASSERT_EQ(root->OpenSubdirectory(i, sub), kDosSuccess);
    ASSERT_EQ(sub->entries.size(), 3u);
    EXPECT_EQ(sub->entries[2].Name(), "IN" + std::to_string(21 + i) + ".TXT");
  }
}

// Directories whose sectors overlap: the one read second was read before,
// whichever starts first; next to each other, both are read.
TEST(CdImage, DirectoryOverlappingOneReadBeforeIsBroken) {
  TinyIso iso;
  iso.Resize(40);
  auto source = std::make_shared<FileSource>(iso.File());
  auto at = [](std::uint64_t sector, std::uint64_t sectors) { return sector << 32 | sectors * TinyIso::kSector; };
  struct Case {
    const char* layout;
    std::vector<std::uint64_t> starts;   // read in this order
    std::vector<std::int16_t> statuses;  // what each read returns
  };
  const std::vector<Case> cases = {
      {"inside one read before", {at(30, 4), at(32, 1)}, {kDosSuccess, kSectorNotFound}},
      {"around one read before", {at(32, 1), at(30, 4)}, {kDosSuccess, kSectorNotFound}},
      {"one sector on, each of two", {at(30, 2), at(31, 2)}, {kDosSuccess, kSectorNotFound}},
      {"running into the root", {at(17, 2)}, {kSectorNotFound}},
      {"no bytes, where another starts", {at(30, 2), at(30, 0)}, {kDosSuccess, kSectorNotFound}},
      {"side by side",
       {at(30, 2), at(32, 2), at(29, 1), at(34, 0), at(35, 1)},
       {kDosSuccess, kDosSuccess, kDosSuccess, kDosSuccess, kDosSuccess}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    IsoVolume volume(source);
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      VolumeListing listing;
      EXPECT_EQ(volume.ReadDirectory(c.starts[i], listing), c.statuses[i]) << i;
    }
  }
}

// The directories held at once share one budget of bytes: a directory is
// read as far as what the others leave, and gets the rest back when one
// goes.
TEST(CdImage, DirectoriesHeldShareABudget) {
  TinyIso iso;
  iso.Resize(40);
  for (std::uint32_t s : {30u, 31u, 33u}) iso.Add(s, "F" + std::to_string(s) + ".TXT;1", TinyIso::kFiles, 1, 0);
  iso.Add(TinyIso::kRoot, "TWO", 30, 2 * TinyIso::kSector, kDirFlag);
  iso.Add(TinyIso::kRoot, "ONE", 32, TinyIso::kSector, kDirFlag);
  iso.Add(TinyIso::kRoot, "LAST", 33, TinyIso::kSector, kDirFlag);
  auto source = std::make_shared<FileSource>(iso.File());
  // The root, and two sectors more.
  ImageDrive drive(std::make_unique<IsoVolume>(source, IsoLimits{.maxHeldDirectoryBytes = 3 * TinyIso::kSector}),
                   kDosSuccess);
  const DirectoryRef root = Root(drive);
  ASSERT_EQ(root->entries[3].Name(), "TWO");
  DirectoryRef two, one, last;
  ASSERT_EQ(root->OpenSubdirectory(3, two), kDosSuccess);
  EXPECT_EQ(two->entries.size(), 4u);
  EXPECT_EQ(two->endStatus, kNoMoreFiles);
  ASSERT_EQ(root->OpenSubdirectory(4, one), kDosSuccess);
  EXPECT_EQ(Names(one), (std::vector<Listed>{{".", 0x10, 0}, {"..", 0x10, 0}}));
  EXPECT_EQ(one->endStatus, kSectorNotFound);
  two.reset();
  one.reset();
  ASSERT_EQ(root->OpenSubdirectory(5, last), kDosSuccess);
  EXPECT_EQ(Names(last), (std::vector<Listed>{{".", 0x10, 0}, {"..", 0x10, 0}, {"F33.TXT", 0x01, 1}}));
  EXPECT_EQ(last->endStatus, kNoMoreFiles);
  // Cut at a sector: what fits is listed.
  ImageDrive small(std::make_unique<IsoVolume>(source, IsoLimits{.maxHeldDirectoryBytes = 2 * TinyIso::kSector}),
                   kDosSuccess);
  const DirectoryRef again = Root(small);
  ASSERT_EQ(again->OpenSubdirectory(3, two), kDosSuccess);
  EXPECT_EQ(Names(two), (std::vector<Listed>{{".", 0x10, 0}, {"..", 0x10, 0}, {"F30.TXT", 0x01, 1}}));
  EXPECT_EQ(two->endStatus, kSectorNotFound);
}

}  // namespace
}  // namespace quennet
