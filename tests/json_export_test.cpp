/*
 * Checks the JSON form of a directory tree in process, against drives held in memory. Each test
 * fills a drive, runs the export or the listing through the fixture, and compares the captured
 * output with the text expected. Both walks work on the shared TreePath, which the helpers set
 * first, and leave their first error in WalkFailure, which the tests read afterwards. Name
 * escaping is tested apart, and one test bounds the name lookups and directory reads of both
 * walks.
 */
#include "listing/json_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "support/walk_fixture.h"

namespace quennet {
namespace {

class JsonExportTest : public WalkFixture {
 protected:
  // The export of the tree at path, named name.
  std::string Export(std::string_view path, std::string_view name) {
    testing::OutputCapture capture;
    TreePath = path;
    ExportTree(TreePath, name, kDirectory, 0);
    EXPECT_EQ(TreePath.View(), path) << "the export gives its path back as it was";
    return capture.Take();
  }
  // The listing of the same tree.
  std::string List(std::string_view path) {
    testing::OutputCapture capture;
    TreePath = path;
    ListTree(TreePath, "Root Dir", 0);
    return capture.Take();
  }
};

TEST(JsonStrings, AreEscapedAndCodePage437IsWrittenInUtf8) {
  // Names holding a zero byte are built with an explicit length, since a plain literal would end
  // at it. The literals are split after "\x80" and "\x87" because a hex escape takes in every hex
  // digit that follows, and B, C and E are hex digits.
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"COMMAND.COM", "\"COMMAND.COM\""},
      {"A\"B", "\"A\\\"B\""},
      {"A\\B", "\"A\\\\B\""},
      {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("\0X", 2), "\"\\u0000X\""},
      {"\x80"
       "BC",
       "\"\xC3\x87"
       "BC\""},                                      // Ç
      {"\xE1", "\"\xC3\x9F\""},                      // ß
      {"\xB0\xDB", "\"\xE2\x96\x91\xE2\x96\x88\""},  // ░█
      {"\xFF", "\"\xC2\xA0\""},                      // no-break space
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    // The text starts as "[" so that a function that replaced out, instead of adding to it, would
    // fail here.
    std::string out = "[";
    AppendJsonString(c.name, out);
    EXPECT_EQ(out, "[" + c.json) << c.name;
  }
}

// Each search resolves from the directory the last one opened: a walk looks
// up a name or two per directory, not every name of its path from the root.
TEST_F(JsonExportTest, BothWalksLookUpAFewNamesPerDirectoryHoweverDeep) {
  struct Case {
    const char* shape;
    int depth;
    bool sideBranches;  // a second, empty directory beside each one of the chain
  };
  for (const Case& c : {Case{"chain", 1500, false}, Case{"comb", 600, true}}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.shape) + (json ? " export" : " listing"));
      auto d = std::make_unique<MemoryDrive>();
      std::string path;
      for (int level = 0; level < c.depth; ++level) {
        if (c.sideBranches) d->AddDirectory(path + "SIDE");
        // The remainder keeps a name at eight characters or fewer: level 1234 gives LEVEL234.
        // Names that recur lie at different depths, so they never clash.
        path += "LEVEL" + std::to_string(level % 1000);
        d->AddDirectory(path);
        d->AddFile(path + "\\F", 1);
        path += '\\';
      }
      // Taken before the drive is moved into the mount, since d is null afterwards and the read
      // count is still needed.
      const MemoryDrive& drive = *d;
      MountDrive('C', std::move(d));
      const auto directories = static_cast<std::uint64_t>(c.depth * (c.sideBranches ? 2 : 1));
      const std::uint64_t before = NameLookups();
      const std::string out = json ? Export("C:\\", "C:\\") : List("C:\\");
      EXPECT_LE(NameLookups() - before, 2 * directories);
      EXPECT_EQ(static_cast<std::uint64_t>(drive.ReadCount()), directories + 1);
      const auto lines = static_cast<std::uint64_t>(std::count(out.begin(), out.end(), '\n'));
      // The export puts a newline between items and none at the end, so its newlines are one fewer
      // than root, directories and files together: 1500 + 1500 for the chain. The listing ends a
      // line for each directory and the root: 1501.
      EXPECT_EQ(lines, json ? directories + c.depth : directories + 1);
    }
  }
}

TEST_F(JsonExportTest, WritesFilesThenSubdirectoriesInTheListingsOrder) {
  MemoryDrive& d = *drive_;
  d.SetAllocationUnit(512);
  d.AddFile("LABEL", 0, kVolumeLabel);
  d.AddDirectory("DOS");
  d.AddFile("IO.SYS", 100, kHidden | kSystem | kReadOnly);
  d.AddFile("DOS\\FORMAT.COM", 513);
  d.AddDirectory("DOS\\EMPTY");
  d.AddDirectory("SECRET", kDirectory | kHidden);
  d.AddFile("SECRET\\A", 0, kHidden);
  d.AddFile("AFTER.TXT", 7);
  // The volume label is left out, and AFTER.TXT comes before DOS although it was added last. Sizes
  // on disk are rounded up to units of 512, so 513 bytes take 1024 and an empty file takes 0.
  EXPECT_EQ(Export("C:\\", "C:\\"),
            "[{\"name\":\"C:\\\\\",\"asize\":0,\"dsize\":512},\n"
            "{\"name\":\"IO.SYS\",\"asize\":100,\"dsize\":512,\"dosattr\":\"RHS\"},\n"
            "{\"name\":\"AFTER.TXT\",\"asize\":7,\"dsize\":512},\n"
            "[{\"name\":\"DOS\",\"asize\":0,\"dsize\":512},\n"
            "{\"name\":\"FORMAT.COM\",\"asize\":513,\"dsize\":1024},\n"
            "[{\"name\":\"EMPTY\",\"asize\":0,\"dsize\":512}]],\n"
            "[{\"name\":\"SECRET\",\"asize\":0,\"dsize\":512,\"dosattr\":\"H\"},\n"
            "{\"name\":\"A\",\"asize\":0,\"dsize\":0,\"dosattr\":\"H\"}]]");
  EXPECT_EQ(WalkFailure, 0);
}

TEST_F(JsonExportTest, AnEmptyTreeIsItsTopAlone) {
  EXPECT_EQ(Export("C:\\", "C:\\"), "[{\"name\":\"C:\\\\\",\"asize\":0,\"dsize\":0}]");
  TearDown();
  SetUp();  // a drive whose root was not read yet
  drive_->AddDirectory("WORK");
  // The top's name in the output is the second argument as given, not the path walked, which here
  // ends in a backslash.
  EXPECT_EQ(Export("C:\\WORK\\", "C:\\WORK"), "[{\"name\":\"C:\\\\WORK\",\"asize\":0,\"dsize\":0}]");
  EXPECT_EQ(WalkFailure, 0);
}

TEST_F(JsonExportTest, MarksWhatCouldNotBeReadAndGoesOn) {
  MemoryDrive& d = *drive_;
  d.AddDirectory("LOCKED");
  d.AddFile("LOCKED\\INSIDE", 5);
  d.AddDirectory("BROKEN");
  d.AddFile("BROKEN\\ONE", 1);
  d.AddFile("BROKEN\\TWO", 2);
  d.AddDirectory("FINE");
  d.AddFile("FINE\\F", 4);
  d.FailOpen("LOCKED", kAccessDenied);
  d.CutListing("BROKEN", 3, kDriveNotReady);  // ".", ".." and ONE, then the drive fails
  // A directory that cannot be opened is written as its own entry alone. One cut short keeps the
  // entries read before the failure, so ONE appears and TWO does not.
  EXPECT_EQ(Export("C:\\", "C:\\"),
            "[{\"name\":\"C:\\\\\",\"asize\":0,\"dsize\":0},\n"
            "[{\"name\":\"LOCKED\",\"asize\":0,\"dsize\":0,\"read_error\":true}],\n"
            "[{\"name\":\"BROKEN\",\"asize\":0,\"dsize\":0,\"read_error\":true},\n"
            "{\"name\":\"ONE\",\"asize\":1,\"dsize\":0}],\n"
            "[{\"name\":\"FINE\",\"asize\":0,\"dsize\":0},\n"
            "{\"name\":\"F\",\"asize\":4,\"dsize\":0}]]");
  EXPECT_EQ(WalkFailure, kAccessDenied) << "the first failure is the one reported";
}

TEST_F(JsonExportTest, ACutTopIsMarkedToo) {
  drive_->AddFile("A", 1);
  drive_->AddFile("B", 2);
  // The root has no "." and ".." entries, so a cut after one entry still lets A through.
  drive_->CutListing("", 1, kReadFault);
  EXPECT_EQ(Export("C:\\", "C:\\"),
            "[{\"name\":\"C:\\\\\",\"asize\":0,\"dsize\":0,\"read_error\":true},\n"
            "{\"name\":\"A\",\"asize\":1,\"dsize\":0}]");
  EXPECT_EQ(WalkFailure, kReadFault);
}

TEST_F(JsonExportTest, NamesAnEntryLeftOutOfEveryListingAsExcluded) {
  MemoryDrive& d = *drive_;
  d.AddDirectory("ETC");
  d.AddFile("PROC", 0, kLeftOut);
  d.AddFile("KEPT", 3);
  EXPECT_EQ(List("C:\\"),
            "Root Dir            1      3\r\n"
            "   ETC                 0      0\r\n");
  // The excluded entry comes after the subdirectories and carries no sizes, although it was added
  // before KEPT. The listing above counts only KEPT: 1 file, 3 bytes.
  EXPECT_EQ(Export("C:\\", "C:\\"),
            "[{\"name\":\"C:\\\\\",\"asize\":0,\"dsize\":0},\n"
            "{\"name\":\"KEPT\",\"asize\":3,\"dsize\":0},\n"
            "[{\"name\":\"ETC\",\"asize\":0,\"dsize\":0}],\n"
            "{\"name\":\"PROC\",\"excluded\":\"kernfs\"}]");
}

}  // namespace
}  // namespace quennet
