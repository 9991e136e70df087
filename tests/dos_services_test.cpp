#include "dos/dos_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/drive_table.h"
#include "support/memory_drive.h"

namespace quennet {
namespace {

// Names a whole search returns, with the status that ended it.
std::vector<std::string> Search(std::string_view pattern, std::uint16_t mask, std::int16_t* endStatus = nullptr) {
  std::vector<std::string> names;
  FindRecord record;
  FindFirstEntry(pattern, mask, record);
  while (LastDosStatus == kDosSuccess) {
    names.emplace_back(record.Name());
    FindNextEntry(record);
  }
  if (endStatus) *endStatus = LastDosStatus;
  return names;
}

class DosServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<MemoryDrive>();
    c->AddFile("LABEL", 0, kVolumeLabel | kArchive);
    c->AddFile("PLAIN.TXT", 1, 0);
    c->AddFile("RO.TXT", 2, kReadOnly);
    c->AddFile("HID.SYS", 3, kHidden | kSystem);
    c->AddFile("SYS.COM", 4, kSystem);
    c->AddFile("ARC.BAT", 5, kArchive);
    c->AddDirectory("DIR");
    c->AddDirectory("HIDDIR", kDirectory | kHidden);
    c->AddFile("DIR\\INNER.TXT", 6);
    c->AddDirectory("DIR\\SUB");
    c->AddDirectory("BAD");
    c->FailOpen("BAD", kAccessDenied);
    c->AddDirectory("CUT");
    c->AddFile("CUT\\ONE", 1);
    c->AddFile("CUT\\TWO", 1);
    c->CutListing("CUT", 3, kDriveNotReady);
    c->SetFreeBytes(123456789012);
    drive_ = c.get();
    MountDrive('C', std::move(c), {"DIR"});
    auto e = std::make_unique<MemoryDrive>();
    e->SetNotReady();
    MountDrive('E', std::move(e));
    SetCurrentDrive('C');
  }
  void TearDown() override { UnmountAllDrives(); }

  MemoryDrive* drive_ = nullptr;
};

TEST_F(DosServicesTest, FollowsTheAttributeRule) {
  struct Case {
    std::uint16_t mask;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {0x00, {"PLAIN.TXT", "RO.TXT", "ARC.BAT"}},
      {0x27, {"PLAIN.TXT", "RO.TXT", "HID.SYS", "SYS.COM", "ARC.BAT"}},
      {0x16, {"PLAIN.TXT", "RO.TXT", "HID.SYS", "SYS.COM", "ARC.BAT", "DIR", "HIDDIR", "BAD", "CUT"}},
      {0x10, {"PLAIN.TXT", "RO.TXT", "ARC.BAT", "DIR", "BAD", "CUT"}},
      {0x3F, {"LABEL", "PLAIN.TXT", "RO.TXT", "HID.SYS", "SYS.COM", "ARC.BAT", "DIR", "HIDDIR", "BAD", "CUT"}},
  };
  for (const Case& c : cases) {
    std::int16_t end = 0;
    EXPECT_EQ(Search("C:\\*.*", c.mask, &end), c.names) << "mask " << c.mask;
    EXPECT_EQ(end, kNoMoreFiles);
  }
  EXPECT_EQ(Search("C:\\*.TXT", 0x27), (std::vector<std::string>{"PLAIN.TXT", "RO.TXT"}));
}

TEST_F(DosServicesTest, ResolvesPathsWithTheirStatuses) {
  struct Case {
    const char* pattern;
    std::int16_t status;  // of the first search
  };
  for (const Case& c : {Case{"*.*", 0}, Case{"c:\\dir\\sub\\*.*", 0}, Case{"..\\*.*", 0}, Case{"C:SUB\\*.*", 0},
                        Case{"\\DIR\\.\\SUB\\..\\*.*", 0}, Case{"C:\\NONE.*", 18}, Case{"C:\\DIR\\SUB\\*.*", 0},
                        Case{"C:\\NOPE\\*.*", 3}, Case{"C:\\PLAIN.TXT\\*.*", 3}, Case{"C:\\..\\*.*", 3},
                        Case{"C:\\D?R\\*.*", 3}, Case{"C:\\\\DIR\\*.*", 3}, Case{"C:\\", 3}, Case{"C:\\BAD\\*.*", 5},
                        Case{"Q:\\*.*", 15}, Case{"#:\\*.*", 15}, Case{"E:\\*.*", 152}}) {
    FindRecord record;
    FindFirstEntry(c.pattern, 0x3F, record);
    EXPECT_EQ(LastDosStatus, c.status) << c.pattern;
    if (c.status != 0) {
      FindNextEntry(record);
      EXPECT_EQ(LastDosStatus, kNoMoreFiles) << c.pattern << " then next";
    }
  }
}

// A search after another, which left the drive's open path down some other
// way, finds what it finds from the root: whatever the open path held, by
// whatever spelling, and however ".." climbs out of it.
TEST_F(DosServicesTest, ASearchFindsTheSameWhateverTheSearchBefore) {
  drive_->AddDirectory("DIR\\SUB\\LOW");
  drive_->AddFile("DIR\\SUB\\LOW\\L.TXT", 7);
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
    std::int16_t end;
  };
  const std::vector<std::string> inDir{"INNER.TXT"};
  const std::vector<Case> cases = {
      {"C:\\DIR\\SUB\\LOW\\*.*", {"L.TXT"}, 18},
      {"C:\\DIR\\SUB\\LOW\\..\\..\\*.*", inDir, 18},
      {"C:\\dir\\sub\\low\\*.*", {"L.TXT"}, 18},
      {"C:\\DIR\\SUB\\LOW\\..\\..\\..\\..\\*.*", {}, 3},
      {"C:\\DIR\\SUB\\LOW\\NONE\\*.*", {}, 3},
      {"C:\\DIR\\SUB\\LOW\\*.*", {"L.TXT"}, 18},
      {"C:\\DIR\\SUBX\\*.*", {}, 3},
      {"C:\\DIR\\SUB\\LOW\\.\\*.*", {"L.TXT"}, 18},
      {"C:\\DIR\\INNER.TXT\\*.*", {}, 3},
      {"C:\\DIR\\*.*", inDir, 18},
      {"C:\\BAD\\*.*", {}, 5},
      {"C:\\DIR\\SUB\\LOW\\L.TXT", {"L.TXT"}, 18},
      {"SUB\\LOW\\*.*", {"L.TXT"}, 18},
      {"C:\\DIR\\SUB\\..\\SUB\\LOW\\*.*", {"L.TXT"}, 18},
      {"C:\\CUT\\*.*", {"ONE"}, kDriveNotReady},
      {"C:\\DIR\\SUB\\LOW\\*.*", {"L.TXT"}, 18},
  };
  for (const bool fromRoot : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.pattern) + (fromRoot ? " from the root" : " after the one before"));
      if (fromRoot) DriveSlotOf(3)->openPath.clear();
      std::int16_t end = 0;
      EXPECT_EQ(Search(c.pattern, 0x27, &end), c.names);
      EXPECT_EQ(end, c.end);
    }
  }
}

// A character DOS refuses in a name makes a pattern no pattern at all,
// even where it would match nothing; names the drive holds stay searchable,
// as the walk searches by them.
TEST_F(DosServicesTest, RefusesCharactersDosRefusesInANameButNotNamesOnTheDrive) {
  drive_->AddDirectory("MY DIR");  // as an image may store them
  drive_->AddDirectory("A+B");
  drive_->AddDirectory("\xE5X");
  drive_->AddFile("MY DIR\\F", 1);
  struct Case {
    std::string pattern;
    std::int16_t status;
  };
  const std::vector<Case> cases = {
      {"KEEN:*.*", 3},
      {":*.*", 3},
      {"C::*.*", 3},
      {"C:\\DIR:*.*", 3},
      {"C:\\SUB:", 3},
      {"C:\\\"*.*", 3},
      {"C:\\A+*.*", 3},
      {"C:\\,", 3},
      {"C:\\*.;", 3},
      {"<*.*", 3},
      {"=*.*", 3},
      {">", 3},
      {"[*.*", 3},
      {"]*.*", 3},
      {"A|B", 3},
      {"INNER\x1f*.*", 3},
      {std::string("INNER\0*.*", 8), 3},
      {"C:\\A;B\\*.*", 3},
      {"C:\\MY DIR\\*.*", 0},
      {"C:\\A+B\\*.*", 0},
      {"C:\\\xE5X\\*.*", 0},
      {"C:\\MY DIR\\F", 0},
      {"C:\\MY*.*", 0},
      {"INNER.TXT", 0},
      {"\xE5*.*", 18},
      {"C:\\Q?.*", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FindRecord record;
    FindFirstEntry(c.pattern, 0x3F, record);
    EXPECT_EQ(LastDosStatus, c.status);
  }
}

TEST_F(DosServicesTest, AListingCutShortEndsWithItsFailure) {
  std::int16_t end = 0;
  EXPECT_EQ(Search("C:\\CUT\\*.*", 0x27, &end), (std::vector<std::string>{"ONE"}));
  EXPECT_EQ(end, kDriveNotReady);
}

TEST_F(DosServicesTest, InterleavedSearchesKeepTheirOwnPlace) {
  FindRecord outer, inner, again;
  FindFirstEntry("C:\\*.*", 0x16, outer);
  std::vector<std::string> seen;
  while (LastDosStatus == kDosSuccess) {
    seen.emplace_back(outer.Name());
    if (outer.Name() == "DIR") {
      FindFirstEntry("C:\\DIR\\*.*", 0x16, inner);
      while (LastDosStatus == kDosSuccess) {
        seen.push_back("  " + std::string(inner.Name()));
        // A third search of another path, given up half way.
        FindFirstEntry("C:\\CUT\\*.*", 0x27, again);
        FindNextEntry(inner);
      }
    }
    FindNextEntry(outer);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"PLAIN.TXT", "RO.TXT", "HID.SYS", "SYS.COM", "ARC.BAT", "DIR", "  .",
                                            "  ..", "  INNER.TXT", "  SUB", "HIDDIR", "BAD", "CUT"}));
}

TEST_F(DosServicesTest, ReadsADirectoryOnceForBothPassesOfAWalk) {
  const int before = drive_->ReadCount();
  Search("C:\\DIR\\*.*", 0x27);
  Search("C:\\DIR\\*.*", 0x16);
  Search("C:\\DIR\\SUB\\*.*", 0x27);
  Search("C:\\DIR\\SUB\\*.*", 0x16);
  Search("C:\\DIR\\*.*", 0x16);
  EXPECT_EQ(drive_->ReadCount() - before, 3);  // the root, DIR and SUB
}

// A volume label is no directory, even when it comes first under the
// directory's own name: a path goes through the directory.
TEST(PathLookup, PassesOverAVolumeLabelNamedLikeADirectory) {
  auto d = std::make_unique<MemoryDrive>();
  d->AddFile("GAMES", 0, kVolumeLabel);
  d->AddDirectory("GAMES");
  d->AddFile("GAMES\\KEEN.EXE", 9);
  MountDrive('D', std::move(d));
  std::int16_t end = 0;
  EXPECT_EQ(Search("D:\\GAMES\\*.*", 0x27, &end), (std::vector<std::string>{"KEEN.EXE"}));
  EXPECT_EQ(end, kNoMoreFiles);
  UnmountAllDrives();
}

// Names that repeat in one directory, as a damaged image may hold them: a
// lookup takes the first of a name (in any case), whichever searches came
// before, and the open path stands for no other entry of that name.
TEST(PathLookup, TakesTheFirstOfANameThatRepeats) {
  auto d = std::make_unique<MemoryDrive>();
  const std::size_t first = d->AddDirectory("TWIN");
  d->AddDirectory("OTHER");
  const std::size_t second = d->AddDirectory("TWIN");
  const std::size_t third = d->AddDirectory("twin");
  d->AddDirectory("LAST");
  d->AddFileIn(first, "ONE.TXT", 1);
  d->AddFileIn(second, "TWO.TXT", 2);
  d->AddFileIn(third, "THREE.TXT", 3);
  d->AddFile("OTHER\\O.TXT", 4);
  MountDrive('D', std::move(d));
  // A walk's order, then others; each search from a fresh record.
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const std::vector<std::string> one{"ONE.TXT"};
  for (const Case& c : {Case{"D:\\TWIN\\*.*", one}, Case{"D:\\OTHER\\*.*", {"O.TXT"}}, Case{"D:\\TWIN\\*.*", one},
                        Case{"D:\\twin\\*.*", one}, Case{"D:\\LAST\\*.*", {}}, Case{"D:\\TWIN\\*.*", one},
                        Case{"D:\\TWIN\\*.*", one}, Case{"D:\\OTHER\\..\\Twin\\*.*", one}}) {
    EXPECT_EQ(Search(c.pattern, 0x27), c.names) << c.pattern;
  }
  UnmountAllDrives();
}

// A current directory that was deleted: no relative path of its drive can
// be searched; absolute paths and the other drives go on as before.
TEST_F(DosServicesTest, ALostCurrentDirectoryRefusesRelativePaths) {
  auto d = std::make_unique<MemoryDrive>();
  d->AddDirectory("X");
  MountDrive('D', std::move(d));
  DriveSlotOf(3)->currentDirectoryLost = true;
  struct Case {
    const char* pattern;
    std::int16_t status;
  };
  for (const Case& c :
       {Case{"*.*", 3}, Case{"..\\*.*", 3}, Case{"SUB\\*.*", 3}, Case{"C:*.*", 3}, Case{"c:SUB\\*.*", 3},
        Case{"C:\\*.*", 0}, Case{"\\DIR\\*.*", 0}, Case{"D:*.*", 0}, Case{"D:X\\*.*", 0}}) {
    FindRecord record;
    FindFirstEntry(c.pattern, 0x3F, record);
    EXPECT_EQ(LastDosStatus, c.status) << c.pattern;
  }
  EXPECT_FALSE(CurrentDirectoryKnown(0));
  EXPECT_FALSE(CurrentDirectoryKnown(3));
  EXPECT_TRUE(CurrentDirectoryKnown(4));
  EXPECT_TRUE(CurrentDirectoryKnown(17));  // not mapped: nothing was lost
}

TEST_F(DosServicesTest, TellsCurrentDirectoriesAndFreeSpace) {
  EXPECT_EQ(CurrentDirectoryOf(0), "C:\\DIR");
  EXPECT_EQ(CurrentDirectoryOf(3), "C:\\DIR");
  EXPECT_EQ(CurrentDirectoryOf(5), "E:\\");
  EXPECT_EQ(CurrentDirectoryOf(17), "Q:\\");
  EXPECT_TRUE(CurrentDirectoryKnown(0));
  EXPECT_EQ(DriveFreeBytes(0), 123456789012);
  EXPECT_EQ(DriveFreeBytes(3), 123456789012);
  EXPECT_EQ(DriveFreeBytes(5), -1);
  EXPECT_EQ(DriveFreeBytes(17), -1);
  EXPECT_EQ(DriveFreeBytes(241), -1);
}

}  // namespace
}  // namespace quennet
