// The format table as the dispatcher reads it: the rows OpenDisk tries,
// and the names an archive's only image is known by.
#include "dispatch/format_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/archive_opening.h"

namespace quennet {
namespace {

TEST(FormatTable, TheDisksAreEveryContainerAndFloppyImageInTableOrder) {
  std::vector<std::string> expected;
  for (const FormatRow& row : Formats()) {
    if (row.role == FormatRole::kContainer || row.role == FormatRole::kFloppyImage) expected.emplace_back(row.name);
  }
  std::vector<std::string> disks;
  for (const FormatRow& row : DiskFormats()) {
    EXPECT_NE(row.probe, nullptr) << row.name;
    EXPECT_NE(row.open, nullptr) << row.name;
    disks.emplace_back(row.name);
  }
  EXPECT_EQ(disks, expected);
  EXPECT_EQ(disks.back(), "VHD");  // a fixed VHD's footer is tried last
}

TEST(FormatTable, AnArchivesOnlyImageIsKnownByItsName) {
  struct Case {
    const char* name;
    bool image;
  };
  static constexpr Case kCases[] = {
      // The plain disk and CD images.
      {"DISK.IMG", true}, {"disk.ima", true}, {"a.dsk", true}, {"a.vfd", true}, {"a.flp", true},
      {"cd.bin", true}, {"CD.ISO", true},
      // The containers and floppy images, in any case.
      {"a.vhd", true}, {"A.VHD", true}, {"a.vhdx", true}, {"a.vmdk", true}, {"a.qcow2", true},
      {"a.qcow", true}, {"a.vdi", true}, {"disk.img.gz", true}, {"A.IMZ", true}, {"a.chd", true},
      {"a.nrg", true}, {"a.imd", true}, {"A.TD0", true}, {"a.cqm", true},
      // A bare extension is no name.
      {".vhd", false}, {".img", false}, {".gz", false},
      // Neither an image nor a container.
      {"readme.txt", false}, {"a.cue", false}, {"a.zip", false}, {"a.7z", false}, {"a.mdf", false},
      {"a.mds", false}, {"a.ccd", false}, {"a.wav", false}, {"a.vhdd", false}, {"a.qcow3", false},
      {"a.tgz", false}, {"vhd", false}, {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(NamesImage(c.name, Formats()), c.image) << c.name;
}

}  // namespace
}  // namespace quennet
