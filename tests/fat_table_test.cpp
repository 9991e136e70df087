// The FAT read through its cache: images made by mkfs.fat and mtools list
// the same, chains and free space alike, whatever the cache holds; the
// directories a volume remembers are bounded.
#include "formats/fat/fat_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "formats/fat/fat_volume.h"
#include "media/file_source.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::TempFolder;
using testing::Tool;

// Every directory of volume below start (the root when isRoot), one line
// per entry and one per directory's end status.
void Walk(FatVolume& volume, bool isRoot, std::uint64_t start, const std::string& path, std::string& out) {
  VolumeListing listing;
  const std::int16_t status = isRoot ? volume.ReadRoot(listing) : volume.ReadDirectory(start, listing);
  out += path + " status " + std::to_string(status) + "\n";
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const DirEntry& e = listing.entries[i];
    const std::string name(e.name, e.nameLength);
    out += path + "/" + name + " " + std::to_string(e.attribute) + " " + std::to_string(e.size) + " " +
           std::to_string(listing.starts[i]) + "\n";
    if ((e.attribute & 0x10) != 0 && name != "." && name != "..") {
      Walk(volume, false, listing.starts[i], path + "/" + name, out);
    }
  }
}

std::string WalkAndFree(const std::string& image, const FatLimits& limits, std::string_view kind) {
  FatVolume volume(std::make_shared<FileSource>(::open(image.c_str(), O_RDONLY | O_CLOEXEC)), limits);
  EXPECT_EQ(volume.Kind(), kind);
  std::string out;
  Walk(volume, true, 0, "", out);
  return out + "free " + std::to_string(volume.FreeBytes()) + "\n";
}

// A tree whose folders grow one cluster at a time between their files'
// data, so that their chains run across the FAT.
std::string MakeImage(const TempFolder& t, const std::string& fatBits, int kib) {
  const std::string image = t / ("fat" + fatBits + ".img");
  Tool({"mkfs.fat", "-C", "-F", fatBits, "-s", "1", image, std::to_string(kib)});
  for (int d = 0; d < 6; ++d) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "tree/DIR%d", d);
    t.MakeFolder(folder);
    for (int f = 0; f < 40; ++f) t.MakeFile(std::string(folder) + "/F" + std::to_string(f) + ".DAT", 700 * (f % 3));
  }
  t.MakeFolder("tree/DIR0/DEEP/DEEPER");
  t.MakeFile("tree/DIR0/DEEP/DEEPER/END.TXT", 3);
  Tool({"mcopy", "-s", "-i", image, t / "tree/DIR0", t / "tree/DIR1", t / "tree/DIR2", t / "tree/DIR3", t / "tree/DIR4",
        t / "tree/DIR5", "::/"});
  return image;
}

TEST(FatTable, ASmallCacheListsAsTheWholeFat) {
  struct Case {
    const char* bits;
    int kib;
  };
  for (const Case c : {Case{"12", 1440}, Case{"16", 20000}, Case{"32", 40000}}) {
    SCOPED_TRACE(c.bits);
    TempFolder t;
    const std::string image = MakeImage(t, c.bits, c.kib);
    const std::string kind = std::string("FAT") + c.bits;
    const std::string whole = WalkAndFree(image, {}, kind);
    ASSERT_NE(whole.find("/DIR0/DEEP/DEEPER/END.TXT 32 3"), std::string::npos) << whole;
    ASSERT_EQ(whole.find("status 1"), std::string::npos) << whole;  // no 158 or 161 anywhere
    // One block of 512 bytes; two of them; blocks of 4 bytes, across which
    // FAT12 entries straddle.
    for (const FatLimits limits :
         {FatLimits{.cacheBytes = 512, .blockBytes = 512}, FatLimits{.cacheBytes = 1024, .blockBytes = 512},
          FatLimits{.cacheBytes = 12, .blockBytes = 4}}) {
      SCOPED_TRACE(std::to_string(limits.cacheBytes) + " in blocks of " + std::to_string(limits.blockBytes));
      EXPECT_EQ(WalkAndFree(image, limits, kind), whole);
    }
  }
}

// Past the limit, a directory not read before is refused as a cross-linked
// one is (158); the FAT32 root counts as one.
TEST(FatTable, RemembersAtMostTheDirectoriesItMayRead) {
  TempFolder t;
  const std::string image = MakeImage(t, "32", 40000);
  FatVolume volume(std::make_shared<FileSource>(::open(image.c_str(), O_RDONLY | O_CLOEXEC)),
                   FatLimits{.maxDirectories = 3});
  VolumeListing root;
  ASSERT_EQ(volume.ReadRoot(root), kDosSuccess);
  std::vector<std::int16_t> statuses;
  for (std::size_t i = 0; i < root.entries.size(); ++i) {
    if ((root.entries[i].attribute & 0x10) == 0) continue;
    VolumeListing listing;
    statuses.push_back(volume.ReadDirectory(root.starts[i], listing));
  }
  EXPECT_EQ(statuses, (std::vector<std::int16_t>{0, 0, 158, 158, 158, 158}));
}

TEST(ClusterSet, AddsEachClusterOnceUpToItsCount) {
  ClusterSet set(1000);
  for (std::uint32_t c = 2; c < 1002; ++c) ASSERT_EQ(set.Add(c * 4099), ClusterSet::Added::kNew) << c;
  for (std::uint32_t c = 2; c < 1002; ++c) ASSERT_EQ(set.Add(c * 4099), ClusterSet::Added::kAlready) << c;
  EXPECT_EQ(set.Add(3), ClusterSet::Added::kFull);
}

}  // namespace
}  // namespace quennet
