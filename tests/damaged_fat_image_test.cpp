// The built quennet run on damaged FAT images: what cannot be used, walks
// broken midway, images cut short, directories reached twice. What each
// should list is written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/fat_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::CopySparse;
using quennet::testing::DataExtents;
using quennet::testing::DriveContents;
using quennet::testing::DriveVar;
using quennet::testing::EntryCluster;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::Filler;
using quennet::testing::FindEntry;
using quennet::testing::Head;
using quennet::testing::kNotAccessible;
using quennet::testing::kSector;
using quennet::testing::kWalkTree;
using quennet::testing::Le;
using quennet::testing::Lines;
using quennet::testing::Listing;
using quennet::testing::MakeStandardTree;
using quennet::testing::MakeWalkTree;
using quennet::testing::Outcome;
using quennet::testing::ReadBytes;
using quennet::testing::ReadWhole;
using quennet::testing::ReadWithMdir;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::SetEntryCluster;
using quennet::testing::Tail;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::TreeRows;
using quennet::testing::Truncate;
using quennet::testing::ULe;
using quennet::testing::Volume;
using quennet::testing::WriteBytes;
using quennet::testing::WriteTable;

// ---------------------------------------------------------------------------
// Damaged images

TEST(DamagedImage, UnusableImageIsNotAccessible) {
  TempFolder t;
  const auto floppy = [&](const std::string& path) {
    Tool({"mkfs.fat", "-C", path, "1440"});
    Filler(t, path).Copy(10, "::FILE.TXT");
  };
  // A floppy of a standard size without a BPB is read by its media byte,
  // as DOS 1 floppies are; on this size DOS had no format.
  const auto oddFloppy = [&](const std::string& path) {
    Tool({"mkfs.fat", "-C", path, "1000"});
    Filler(t, path).Copy(10, "::FILE.TXT");
  };
  const auto fat32 = [&](const std::string& path) { Tool({"mkfs.fat", "-C", "-F", "32", "-s", "1", path, "40960"}); };
  // The reason --drives gives, and the layers it names after the image.
  const std::string tooShort = "the file is too short for a boot sector";
  const std::string noVolume = "no FAT volume, CD image or partition table";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string reason;
    std::string layers = "";
  };
  const std::vector<Case> cases = {
      {"text file", [](const std::string& p) { WriteBytes(p, 0, "This is not a disk image.\n"); }, tooShort},
      {"empty file", [](const std::string& p) { WriteBytes(p, 0, ""); }, tooShort},
      {"100 bytes of a boot sector",
       [&](const std::string& p) {
         floppy(p);
         Truncate(p, 100);
       },
       tooShort},
      {"zeroed boot sector",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 0, std::string(512, '\0'));
       },
       noVolume},
      {"0 bytes per sector",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 11, Le(0, 2));
       },
       noVolume},
      {"300 bytes per sector",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 11, Le(300, 2));
       },
       noVolume},
      {"3 sectors per cluster",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 13, Le(3, 1));
       },
       noVolume},
      {"cut inside its first FAT",
       [&](const std::string& p) {
         floppy(p);
         Truncate(p, kSector + 100);
       },
       "the first FAT lies past the end of the file"},
      {"no BPB, and a media byte DOS had no 1.44M format for",
       [&](const std::string& p) {
         floppy(p);
         WriteBytes(p, 11, std::string(25, '\0'));
         WriteBytes(p, kSector, "\xFD");
       },
       noVolume},
      {"a FAT of one sector for all the clusters",
       [&](const std::string& p) {
         floppy(p);
         WriteBytes(p, 22, Le(1, 2));
       },
       noVolume},
      {"only partition not FAT",
       [](const std::string& p) {
         WriteBytes(p, 0, "");
         Truncate(p, 4 << 20);
         WriteTable(p, 0, {{0x83, 2048, 6144}});
       },
       "no partition holding FAT", ", MBR"},
      {"FAT32 root cluster 1",
       [&](const std::string& p) {
         fat32(p);
         WriteBytes(p, 44, Le(1, 4));
       },
       noVolume},
      {"FAT32 root cluster beyond the last",
       [&](const std::string& p) {
         fat32(p);
         WriteBytes(p, 44, Le(Volume::Of(p).clusterCount + 2, 4));
       },
       noVolume},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t / ("damaged-" + std::to_string(++made) + ".img");
    c.make(path);
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', path)}));
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', path)});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.out, "A: cannot be used: " + c.reason + " (image " + path + c.layers + ")\r\n");
  }
}

// What a broken walk may patch: the volume, SUB's chain, GRAND's entry,
// and the first clusters of GRAND's parent and grandparent.
struct WalkImage {
  const Volume& v;
  std::vector<std::uint32_t> sub;
  std::uint64_t grand;
  std::uint32_t kid, tree;
};

// SUB cut after its first cluster: 14 files of 1 to 14 bytes.
constexpr std::string_view kSubCut = R"(
Root Dir            1      10
   SUB                 14     105
   TREE                1      3
      KID                 1      4
         GRAND               1      5
   LAST                1      7
)";
// SUB read to the end of its second cluster: 30 files of 1 to 30 bytes.
constexpr std::string_view kSubTwoClusters = R"(
Root Dir            1      10
   SUB                 30     465
   TREE                1      3
      KID                 1      4
         GRAND               1      5
   LAST                1      7
)";
constexpr std::string_view kGrandUnread = R"(
Root Dir            1      10
   SUB                 46     1081
   TREE                1      3
      KID                 1      4
         GRAND               0      0
   LAST                1      7
)";

struct BrokenCase {
  std::string name;
  int bits;
  std::function<void(const WalkImage&)> patch;
  std::string_view tree;  // what can be read
  std::int64_t total;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

std::vector<BrokenCase> BrokenCases() {
  struct Defect {
    std::string name;
    std::vector<int> bits;
    std::function<void(const WalkImage&)> patch;
    std::string_view tree;
    std::int64_t total;
  };
  const std::vector<Defect> defects = {
      // Each file is counted once, however often the chain comes round.
      {"SubLoopsBackToItsStart", {12, 32}, [](const WalkImage& w) { w.v.SetFat(w.sub[2], w.sub[0]); }, kWalkTree, 1110},
      {"SubLoopsOnItsSecondCluster",
       {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[1], w.sub[1]); },
       kSubTwoClusters,
       494},
      {"SubLeadsToAFreeCluster",
       {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[0], w.v.clusterCount + 1); },
       kSubCut,
       134},
      {"SubLeadsBeyondTheLastCluster",
       {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[0], w.v.clusterCount + 2); },
       kSubCut,
       134},
      {"GrandIsTheDirectoryHoldingIt",
       {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, w.kid); },
       kGrandUnread,
       1105},
      {"GrandIsItsParentsParent",
       {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, w.tree); },
       kGrandUnread,
       1105},
      {"GrandIsTheRoot",
       {32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, w.v.rootCluster); },
       kGrandUnread,
       1105},
      {"GrandStartsAtCluster0",
       {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, 0); },
       kGrandUnread,
       1105},
      {"GrandStartsAtCluster1",
       {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, 1); },
       kGrandUnread,
       1105},
      // The high half of a FAT32 cluster number counts.
      {"GrandsHighClusterWordBeyondTheLast",
       {32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, EntryCluster(w.v.path, w.grand) | 0x01000000); },
       kGrandUnread,
       1105},
  };
  std::vector<BrokenCase> cases;
  for (const Defect& d : defects) {
    for (int bits : d.bits) {
      cases.push_back({d.name + "_Fat" + std::to_string(bits), bits, d.patch, d.tree, d.total});
    }
  }
  return cases;
}

// The sound images, each made once, copied for each defect.
class BrokenDirectory : public ::testing::TestWithParam<BrokenCase> {
 protected:
  struct Base {
    std::string image;
    std::string rows;  // as mdir reads it
    std::int64_t freeBytes = 0;
  };

  static const Base& BaseFor(int bits) {
    if (!bases_.contains(bits)) {
      Base base;
      base.image = *folder_ / ("walk" + std::to_string(bits) + ".img");
      MakeWalkTree(*folder_, base.image, bits);
      const DriveContents mdir = ReadWithMdir(base.image);
      std::int64_t total = 0;
      TreeRows(mdir.root, "Root Dir", 0, base.rows, total);
      base.freeBytes = mdir.freeBytes;
      bases_[bits] = base;
    }
    return bases_.at(bits);
  }

  static void SetUpTestSuite() { folder_ = new TempFolder; }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    bases_.clear();
  }

  static inline TempFolder* folder_ = nullptr;
  static inline std::map<int, Base> bases_;
};

TEST_P(BrokenDirectory, IsListedAsFarAsItReads) {
  const BrokenCase& c = GetParam();
  const Base& base = BaseFor(c.bits);
  ASSERT_EQ(base.rows, Lines(kWalkTree));
  const std::string image = *folder_ / (c.name + ".img");
  CopySparse(base.image, image);
  const Volume v = Volume::Of(image);
  const WalkImage w{v, v.Chain(EntryCluster(image, FindEntry(image, "SUB        ", 0x10))),
                    FindEntry(image, "GRAND      ", 0x10), EntryCluster(image, FindEntry(image, "KID        ", 0x10)),
                    EntryCluster(image, FindEntry(image, "TREE       ", 0x10))};
  // SUB is three full clusters of 16 entries, and the last cluster is
  // free and blank.
  ASSERT_EQ(v.bytesPerSector * v.sectorsPerCluster, 512u);
  ASSERT_EQ(w.sub.size(), 3u);
  ASSERT_EQ(v.Fat(v.clusterCount + 1), 0u);
  ASSERT_EQ(ReadBytes(image, v.ClusterStart(v.clusterCount + 1), 512), std::string(512, '\0'));

  c.patch(w);
  const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNotAccessible) + "\r\n");
  EXPECT_EQ(r.out, Head("drive A:") + Lines(c.tree) + Tail(c.total, 'A', base.freeBytes));
}

INSTANTIATE_TEST_SUITE_P(DamagedImage, BrokenDirectory, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Images cut short

// Where the last byte that is not zero lies (an exception when all are).
std::uint64_t LastNonZeroByte(const std::string& path) {
  const auto extents = DataExtents(path);
  for (auto it = extents.rbegin(); it != extents.rend(); ++it) {
    const std::string data = ReadBytes(path, it->first, it->second);
    const std::size_t last = data.find_last_not_of('\0');
    if (last != std::string::npos) return it->first + last;
  }
  throw std::runtime_error("nothing but zeros in " + path);
}

// Archives keep floppy images with their unused end cut off: the bytes
// that are gone were zeros, and the image lists as it did whole.
TEST(CutShortImage, ListsAsTheWholeImageDid) {
  TempFolder t;
  const std::string whole = t / "whole.img";
  MakeStandardTree(t, whole, {12, 1440, 1, false});
  const DriveContents mdir = ReadWithMdir(whole);
  const std::string cut = t / "cut.img";
  CopySparse(whole, cut);
  Truncate(cut, LastNonZeroByte(whole) + 1);
  ASSERT_LT(ReadWhole(cut).size(), 1440u * 1024 * 9 / 10);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', cut)}),
               Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes));
}

// A directory's cluster in use that lies past the end of the file is a read
// fault at that directory, and so is one the end cuts while the FAT has the
// directory go on. What was read stays listed, the walk goes on; the free
// space is the FAT's. SUB, the last directory on the image, holds ".", ".."
// and 45 files (file i of i bytes) in three clusters of 16 entries, the
// last cluster one entry short of full.
TEST(CutShortImage, ADirectoryPastTheEndIsAReadFault) {
  TempFolder t;
  const std::string whole = t / "whole.img";
  Tool({"mkfs.fat", "-C", "-n", "CUT", whole, "1440"});
  Filler f(t, whole);
  f.Copy(10, "::README.TXT");
  f.Dirs({"::FIRST"});
  f.Copy(3, "::FIRST/A.TXT");
  f.Dirs({"::SUB"});
  f.CopyMany("::SUB", "F", 45, 1);
  const DriveContents mdir = ReadWithMdir(whole);
  const std::string head = Row(0, "Root Dir", 1, 10) + Row(1, "FIRST", 1, 3);
  ASSERT_EQ(Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes),
            Head("drive A:") + head + Row(1, "SUB", 45, 1035) + Tail(1048, 'A', mdir.freeBytes));
  const Volume v = Volume::Of(whole);
  ASSERT_EQ(v.bytesPerSector * v.sectorsPerCluster, 512u);
  const std::vector<std::uint32_t> sub = v.Chain(EntryCluster(whole, FindEntry(whole, "SUB        ", 0x10)));
  ASSERT_EQ(sub.size(), 3u);
  // The files hold zeros: SUB's last entry, F045 of 45 bytes, ends the
  // image, and the end marker after it lies past the end of the cut file.
  const std::uint64_t f045 = FindEntry(whole, "F045    DAT", 0x20);
  ASSERT_EQ(f045, v.ClusterStart(sub[2]) + 14 * 32);
  ASSERT_EQ(LastNonZeroByte(whole), f045 + 28);

  struct Case {
    std::string cut;
    std::uint64_t size;
    std::string sub;  // SUB's row
    std::int64_t total;
    int status;
  };
  const std::vector<Case> cases = {
      {"after its last non-zero byte", f045 + 29, Row(1, "SUB", 45, 1035), 1048, 0},
      // F015 to F019 of the second cluster are read.
      {"in SUB's second cluster", v.ClusterStart(sub[1]) + 5 * 32, Row(1, "SUB", 19, 190), 203, 1},
      {"at SUB's second cluster", v.ClusterStart(sub[1]), Row(1, "SUB", 14, 105), 118, 1},
      {"at SUB's first cluster", v.ClusterStart(sub[0]), Row(1, "SUB", 0, 0), 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::string image = t / "cut.img";
    CopySparse(whole, image);
    Truncate(image, c.size);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : std::string(kNotAccessible) + "\r\n");
    EXPECT_EQ(r.out, Head("drive A:") + head + c.sub + Tail(c.total, 'A', mdir.freeBytes));
  }
}

// ---------------------------------------------------------------------------
// Directories reached twice

// A floppy twelve levels deep, each level of 14 directories whose entries
// all lead to the next level's one cluster: no directory holds an ancestor,
// yet the tree has 14^12 paths. Each directory is listed once; every other
// entry that leads to it is cross-linked.
TEST(CrossLinkedImage, ListsEachDirectoryOnce) {
  TempFolder t;
  const std::string image = t / "cross.img";
  Tool({"mkfs.fat", "-C", "-n", "CROSS", image, "1440"});
  Filler f(t, image);
  constexpr int kLevels = 12, kWide = 14;
  auto name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "D%02d", i);
    return std::string(text);
  };
  std::string level = "::";
  for (int depth = 1; depth <= kLevels; ++depth) {
    std::vector<std::string> dirs;
    for (int i = 1; i <= kWide; ++i) dirs.push_back(level + name(i));
    f.Dirs(dirs);
    level += name(1) + "/";
    f.Copy(depth, level + "F.TXT");
  }
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;
  // D02 to D14 of each level take D01's cluster: the 13 entries of the
  // root hold "D02" to "D14" once each; below, each level's names recur.
  const Volume v = Volume::Of(image);
  int patched = 0;
  for (const auto& [offset, length] : DataExtents(image)) {
    const std::string data = ReadBytes(image, offset, length);
    for (std::size_t at = 0; at + 32 <= data.size(); at += 32) {
      if (data.compare(at, 3, "D01") == 0 && data.compare(at + 3, 8, "        ") == 0 &&
          static_cast<std::uint8_t>(data[at + 11]) == 0x10) {
        const std::uint32_t first = ULe(data.substr(at + 26, 2));
        for (int i = 2; i <= kWide; ++i) {
          SetEntryCluster(image, offset + at + 32 * static_cast<std::uint64_t>(i - 1), first);
          ++patched;
        }
      }
    }
  }
  ASSERT_EQ(patched, kLevels * (kWide - 1));
  ASSERT_EQ(v.fatBits, 12);

  std::string rows = Row(0, "Root Dir", 0, 0);
  for (int depth = 1; depth <= kLevels; ++depth) rows += Row(depth, "D01", 1, depth);
  for (int depth = kLevels; depth >= 1; --depth) {
    for (int i = 2; i <= kWide; ++i) rows += Row(depth, name(i), 0, 0);
  }
  const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Drive/path not accessible\r\n");
  EXPECT_EQ(r.out, Head("drive A:") + rows + Tail(kLevels * (kLevels + 1) / 2, 'A', freeBytes));
}

}  // namespace
