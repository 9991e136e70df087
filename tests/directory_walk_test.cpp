#include "listing/directory_walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_support.h"
#include "support/walk_fixture.h"

namespace quennet {
namespace {

class DirectoryWalkTest : public WalkFixture {
 protected:
  // The walk's lines for the tree at path, listed under name.
  std::string Walk(std::string_view path, std::string_view name) {
    testing::OutputCapture capture;
    TreePath = path;
    ListTree(TreePath, name, 0);
    EXPECT_EQ(TreePath.View(), path) << "the walk gives its path back as it was";
    return capture.Take();
  }
};

TEST_F(DirectoryWalkTest, WritesOneLinePerDirectoryInPreOrder) {
  MemoryDrive& d = *drive_;
  d.AddFile("LABEL", 0, kVolumeLabel);
  d.AddFile("IO.SYS", 100, kHidden | kSystem | kReadOnly);
  d.AddFile("COMMAND.COM", 50);
  d.AddDirectory("DOS");
  d.AddFile("DOS\\FORMAT.COM", 9);
  d.AddDirectory("DOS\\ABCDEFGH.EXT");
  d.AddDirectory("DOS\\ABCDEFGH.EXT\\DEEP");
  d.AddFile("DOS\\ABCDEFGH.EXT\\DEEP\\X", 1);
  d.AddDirectory("SECRET", kDirectory | kHidden | kSystem);
  d.AddFile("SECRET\\A", 2, kHidden);
  d.AddFile("AFTER.TXT", 7);
  d.AddDirectory("EMPTY");
  EXPECT_EQ(Walk("C:\\", "Root Dir"),
            "Root Dir            3      157\r\n"
            "   DOS                 1      9\r\n"
            "      ABCDEFGH.EXT        0      0\r\n"
            "         DEEP                1      1\r\n"
            "   SECRET              1      2\r\n"
            "   EMPTY               0      0\r\n");
  EXPECT_EQ(GrandTotal, 169);
  EXPECT_EQ(WalkFailure, 0);
  EXPECT_EQ(d.ReadCount(), 6) << "each directory is read once";
}

TEST_F(DirectoryWalkTest, NumbersNeitherWrapNorGetCut) {
  drive_->AddFile("HUGE1", 3'000'000'000);
  drive_->AddFile("HUGE2", 5'000'000'000);
  drive_->AddDirectory("MANY");
  for (int i = 0; i < 1'000'000; ++i) drive_->AddFile("MANY\\F" + std::to_string(i), 1);
  EXPECT_EQ(Walk("C:\\", "Root Dir"),
            "Root Dir            2      8000000000\r\n"
            "   MANY                1000000 1000000\r\n");
  EXPECT_EQ(GrandTotal, 8'001'000'000);
}

TEST_F(DirectoryWalkTest, ListsTheRestOfTheTreeAfterAFailedSearch) {
  MemoryDrive& d = *drive_;
  d.AddDirectory("LOCKED");
  d.AddFile("LOCKED\\INSIDE", 5);
  d.AddDirectory("BROKEN");
  d.AddFile("BROKEN\\ONE", 1);
  d.AddFile("BROKEN\\TWO", 2);
  d.AddDirectory("BROKEN\\LOST");
  d.AddDirectory("FINE");
  d.AddFile("FINE\\F", 4);
  d.FailOpen("LOCKED", kAccessDenied);
  d.CutListing("BROKEN", 3, kDriveNotReady);  // ".", ".." and ONE, then the drive fails
  EXPECT_EQ(Walk("C:\\", "Root Dir"),
            "Root Dir            0      0\r\n"
            "   LOCKED              0      0\r\n"
            "   BROKEN              1      1\r\n"
            "   FINE                1      4\r\n");
  EXPECT_EQ(WalkFailure, kAccessDenied) << "the first failure is the one reported";
  EXPECT_EQ(GrandTotal, 5);
}

// Names stored with a leading dot (an image may hold them) are directories
// like any other; only "." and ".." are passed over.
TEST_F(DirectoryWalkTest, ListsDirectoriesWhoseNamesBeginWithADot) {
  MemoryDrive& d = *drive_;
  d.AddDirectory(".CFG");
  d.AddFile(".CFG\\A.INI", 3);
  d.AddFile(".CFG\\B.INI", 4);
  d.AddDirectory(".CFG\\.SUB");
  d.AddFile(".CFG\\.SUB\\C", 5);
  d.AddDirectory(".CFG\\.SUB\\...");
  d.AddDirectory("AFTER");
  EXPECT_EQ(Walk("C:\\", "Root Dir"),
            "Root Dir            0      0\r\n"
            "   .CFG                2      7\r\n"
            "      .SUB                1      5\r\n"
            "         ...                 0      0\r\n"
            "   AFTER               0      0\r\n");
  EXPECT_EQ(GrandTotal, 12);
  EXPECT_EQ(WalkFailure, 0);
}

TEST_F(DirectoryWalkTest, StartsBelowTheRootWithTheGivenName) {
  drive_->AddDirectory("WORK");
  drive_->AddDirectory("WORK\\SRC");
  drive_->AddFile("WORK\\SRC\\MAIN.C", 12);
  EXPECT_EQ(Walk("C:\\WORK\\", "WORK"),
            "WORK                0      0\r\n"
            "   SRC                 1      12\r\n");
}

}  // namespace
}  // namespace quennet
