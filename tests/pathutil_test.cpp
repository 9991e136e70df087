/*
 * Checks the path helpers by running tables of inputs through them, using drives held in memory.
 * Results are compared as text, numbers or flags, while calls that end the process run in death
 * tests, which judge a child process by its exit code and output. LastDosStatus carries the status
 * between calls: the tests set it before ReportDosError and read it after DirectoryExists. Tests
 * that need drives share a fixture that mounts C: to F: beforehand and unmounts everything
 * afterwards, and some of them mount their own C: or G: on top.
 */
#include "util/pathutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "dos/drive_table.h"
#include "runtime/runtime.h"
#include "support/memory_drive.h"

namespace quennet {
namespace {

// Text that is empty or already ends in a colon or backslash comes back unchanged. The colon
// counts wherever it stands, so "AB:" gains nothing either.
TEST(AddBackslash, AppendsOnlyWhereAComponentEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"", ""}, Case{"C:", "C:"}, Case{"C:\\", "C:\\"}, Case{"C:\\DOS", "C:\\DOS\\"},
                        Case{"DOS", "DOS\\"}, Case{":", ":"}, Case{"AB:", "AB:"}}) {
    EXPECT_EQ(AddBackslash(c.in).View(), c.out) << c.in;
  }
  // A path of 79 characters has no room for it (the probe builds its
  // pattern in a working text instead).
  const std::string full(79, 'A');
  EXPECT_EQ(AddBackslash(PathText(full)).View(), full);
}

// The backslash stays where it is the whole text or follows the drive's colon, since "C:" without
// it would mean the current directory. "AB\" is as long as "C:\" but loses its backslash, so
// length alone does not decide.
TEST(DropBackslash, KeepsRootsWhole) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"\\", "\\"}, Case{"C:\\", "C:\\"}, Case{"C:\\DOS\\", "C:\\DOS"}, Case{"DOS\\", "DOS"},
                        Case{"AB\\", "AB"}, Case{"", ""}, Case{"C:\\DOS", "C:\\DOS"}}) {
    EXPECT_EQ(DropBackslash(c.in).View(), c.out) << c.in;
  }
}

// Without a colon as the second character the number is 0. Otherwise it is the upper-cased
// letter's code less 64, kept in eight bits: "1:" gives 49 - 64 = -15, which wraps to 241, and
// "@:" gives 64 - 64 = 0.
TEST(DriveNumberOf, CountsFromAInEightBits) {
  struct Case {
    const char* in;
    std::uint8_t number;
  };
  for (const Case& c : {Case{"", 0}, Case{"C", 0}, Case{"c:", 3}, Case{"C:\\DOS", 3}, Case{"\\DOS", 0}, Case{"@:", 0},
                        Case{"1:", 241}, Case{"a:", 1}, Case{"Z:", 26}}) {
    EXPECT_EQ(DriveNumberOf(c.in), c.number) << c.in;
  }
}

struct ReportCase {
  std::int16_t status;
  const char* prefix;
  const char* message;
};

class ReportDosErrorTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportDosErrorTest, WritesOneMessageAndEndsWithStatusOne) {
  const ReportCase& c = GetParam();
  // The status must be in place before the death test starts, because ReportDosError takes only
  // the prefix as an argument.
  LastDosStatus = c.status;
  // The pattern is anchored at both ends, so a second message or a missing line end would fail the
  // test too.
  EXPECT_EXIT(ReportDosError(c.prefix), ::testing::ExitedWithCode(1), std::string("^") + c.message + "\r\n$");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReportDosErrorTest,
                         ::testing::Values(ReportCase{2, "", "File not found"}, ReportCase{3, "", "Path not found"},
                                           ReportCase{3, "X", "X - Path not found"},
                                           ReportCase{5, "", "Drive/path not accessible"},
                                           ReportCase{15, "", "Drive/path not accessible"},
                                           ReportCase{152, "", "Drive/path not accessible"}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           // Test names within a suite must be unique. Status 3 is listed twice,
                           // and the suffix keeps Status3 apart from Status3WithPrefix.
                           return "Status" + std::to_string(info.param.status) +
                                  (*info.param.prefix ? "WithPrefix" : "");
                         });

// It returns, and writes nothing: the line after it is all the console shows.
TEST(ReportDosError, ReturnsWhenThereIsNothingToReport) {
  for (std::int16_t status : {0, 18}) {
    LastDosStatus = status;
    // Exit code 0 can only come from the explicit exit after the call. Had ReportDosError ended
    // the process itself, "returned" would be missing.
    EXPECT_EXIT(
        {
          ReportDosError("X");
          WriteConsoleLine("returned");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^returned\r\n$")
        << status;
  }
}

// Drive C: with C:\WORK\SRC current, drive D: with D:\X current.
class DrivesFixture : public ::testing::Test {
 protected:
  // Each drive is filled before it is mounted, because mounting moves its ownership away. The name
  // list given to MountDrive is the current directory, one component per entry.
  void SetUp() override {
    auto c = std::make_unique<MemoryDrive>();
    c->AddDirectory("WORK");
    c->AddDirectory("WORK\\SRC");
    c->AddDirectory("WORK\\SRC\\SUB");
    c->AddDirectory("WORK\\LIB");
    c->AddDirectory("EMPTY");
    c->AddFile("FILE.TXT", 10);
    MountDrive('C', std::move(c), {"WORK", "SRC"});
    auto d = std::make_unique<MemoryDrive>();
    d->AddDirectory("X");
    d->AddDirectory("X\\TEMP");
    MountDrive('D', std::move(d), {"X"});
    auto e = std::make_unique<MemoryDrive>();
    // Lets a test tell a mounted drive that cannot be read (status 152) from a letter with nothing
    // mounted (status 15).
    e->SetNotReady();
    MountDrive('E', std::move(e));
    MountDrive('F', std::make_unique<MemoryDrive>());  // a root with no entries at all
    SetCurrentDrive('C');
  }
  // Mounts are not held by the fixture object, so without this they would outlast the test.
  void TearDown() override { UnmountAllDrives(); }
};

using ExpandPathTest = DrivesFixture;

TEST_F(ExpandPathTest, MakesPathsAbsoluteAndNormalised) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Expansion works on the text alone: C:\A and C:\DOS are on no drive here, and E: is not ready,
  // yet all expand. A bare "d:" gives the current directory with a trailing backslash, while "."
  // gives it without one. Climbing above the root stays at the root.
  for (const Case& c :
       {Case{".", "C:\\WORK\\SRC"}, Case{"..", "C:\\WORK"}, Case{"..\\LIB", "C:\\WORK\\LIB"}, Case{"\\", "C:\\"},
        Case{"sub", "C:\\WORK\\SRC\\SUB"}, Case{"c:\\a\\.\\b\\..\\c", "C:\\A\\C"}, Case{"C:\\..", "C:\\"},
        Case{"C:\\DOS\\", "C:\\DOS\\"}, Case{"d:", "D:\\X\\"}, Case{"D:TEMP", "D:\\X\\TEMP"}, Case{"C:\\.", "C:\\"},
        Case{"C:\\..\\X", "C:\\X"}, Case{"..\\..\\..\\..", "C:\\"}, Case{".\\sub\\..\\sub\\.", "C:\\WORK\\SRC\\SUB"},
        Case{"e:", "E:\\"}}) {
    EXPECT_EQ(ExpandPath(c.in).View(), c.out) << c.in;
  }
}

TEST_F(ExpandPathTest, NormalisesTheWholeJoinedTextBeforeItMustFit) {
  // A current directory of 74 characters: joined with the argument it is
  // longer than a path, but normalised it fits.
  const std::vector<std::string> deep = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                                         "EEEEEEEE", "FFFFFFFF", "GGGGGGGG", "HHHHHHHH"};
  const std::string current = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH";
  ASSERT_EQ(current.size(), 74u);
  MountDrive('C', std::make_unique<MemoryDrive>(), deep);
  ASSERT_EQ(ExpandPath(".").View(), current);
  // Joined, this is 74 + 1 + 27 = 102 characters. Six steps up from eight components leave two, so
  // the normalised path fits easily.
  const std::string up = "..\\..\\..\\..\\..\\..\\SOMEWHERE";
  ASSERT_GT((current + "\\" + up).size(), PathText::Capacity());
  EXPECT_EQ(ExpandPath(PathText(up)).View(), "C:\\AAAAAAAA\\BBBBBBBB\\SOMEWHERE");
  // One step up leaves 65 characters; adding 11 and 8 for the two names with their backslashes
  // makes 84, over the limit of 79 even after normalising.
  EXPECT_EXIT(ExpandPath("..\\LONGER.NAM\\ANOTHER"), ::testing::ExitedWithCode(1), "^Path not found\r\n$");
}

TEST_F(ExpandPathTest, APathFromTheRootNeedsNoRoomForTheCurrentDirectory) {
  // Current directories too long to join to: 272 characters, and 255 that
  // leave no room for the backslash.
  struct Case {
    std::vector<std::string> names;
    std::size_t length;
  };
  // Thirty names of 8 with 29 backslashes between them and "C:\" in front make 240 + 29 + 3 = 272;
  // the single name makes 252 + 3 = 255.
  for (const Case& c : {Case{std::vector<std::string>(30, "ABCDEFGH"), 272}, Case{{std::string(252, 'A')}, 255}}) {
    MountDrive('C', std::make_unique<MemoryDrive>(), c.names);
    ASSERT_EQ(CurrentDirectoryOf(3).size(), c.length);
    EXPECT_EQ(ExpandPath("C:\\WORK").View(), "C:\\WORK");
    EXPECT_EQ(ExpandPath("\\work\\..\\LIB\\.").View(), "C:\\LIB");
    EXPECT_EQ(ExpandPath("\\").View(), "C:\\");
  }
}

TEST_F(ExpandPathTest, RefusesACurrentDirectoryTooLongToJoin) {
  std::vector<std::string> deep(30, "ABCDEFGH");  // 272 characters
  MountDrive('C', std::make_unique<MemoryDrive>(), deep);
  // The steps up would leave a path short enough to fit, but the join with the current directory
  // comes first and already fails.
  EXPECT_EXIT(ExpandPath("..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\.."
                         "\\..\\..\\..\\..\\..\\..\\..\\.."),
              ::testing::ExitedWithCode(1), "^Path not found\r\n$");
}

using DirectoryExistsTest = DrivesFixture;

TEST_F(DirectoryExistsTest, TellsSearchableDirectoriesByStatus) {
  struct Case {
    const char* path;
    bool exists;
    std::int16_t status;
  };
  // A file, a missing name, a wildcard in the middle and ".." at the root all give status 3. An
  // empty path or a bare "C:" means the current directory, and F: shows that a root without
  // entries still exists.
  for (const Case& c :
       {Case{"C:\\", true, 0}, Case{"C:\\EMPTY", true, 0}, Case{"..", true, 0}, Case{"C:\\WORK\\", true, 0},
        Case{"C:", true, 0}, Case{"", true, 0}, Case{"c:\\work\\src\\sub", true, 0}, Case{"C:\\FILE.TXT", false, 3},
        Case{"C:\\NOPE", false, 3}, Case{"C:\\..", false, 3}, Case{"C:\\W*\\SRC", false, 3}, Case{"Q:\\", false, 15},
        Case{"1:", false, 15}, Case{"E:\\", false, 152}, Case{"F:\\", true, 0}, Case{":", false, 3},
        Case{"WORK:", false, 3}}) {
    EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.path;
    EXPECT_EQ(LastDosStatus, c.status) << c.path;
  }
}

// A path of 79 characters is searched inside, like any other: never in its
// parent for names that begin with its last component.
TEST_F(DirectoryExistsTest, SearchesInsideAPathOfSeventyNineCharacters) {
  auto g = std::make_unique<MemoryDrive>();
  std::string path = "DEEP";
  g->AddDirectory(path);
  for (const char* level : {"LEVEL01", "LEVEL02", "LEVEL03", "LEVEL04", "LEVEL05", "LEVEL06", "LEVEL07", "LEVEL08"}) {
    path += std::string("\\") + level;
    g->AddDirectory(path);
  }
  g->AddDirectory(path + "\\LEVEL09");
  // This name begins with LEVEL0A, which is itself absent. A prefix search in the parent would
  // find it and wrongly report that LEVEL0A exists.
  g->AddDirectory(path + "\\LEVEL0AB");
  g->AddFile(path + "\\FILE.TX", 1);
  MountDrive('G', std::move(g));
  const std::string parent = "G:\\" + path;
  ASSERT_EQ(parent.size(), 71u);
  struct Case {
    std::string path;
    bool exists;
    std::int16_t status;
  };
  // The 71 characters of the parent, a backslash and a name of 7 make exactly 79; LEVEL9 is one
  // shorter.
  for (const Case& c : {Case{parent + "\\LEVEL09", true, 0}, Case{parent + "\\LEVEL0A", false, 3},
                        Case{parent + "\\FILE.TX", false, 3}, Case{parent + "\\LEVEL9", false, 3}}) {
    SCOPED_TRACE(c.path);
    ASSERT_LE(c.path.size(), 79u);
    EXPECT_EQ(DirectoryExists(PathText(c.path)), c.exists);
    EXPECT_EQ(LastDosStatus, c.status);
  }
}

TEST_F(DirectoryExistsTest, ProbesAPathOfAllSeventyNineCharactersItself) {
  // C:\AAAAAAAA\...\HHHHHHHH is 74 characters: its entries' paths are 79.
  const std::string deep = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH";
  auto c = std::make_unique<MemoryDrive>();
  // Each name takes 8 characters and its backslash one, so steps of 9 add every ancestor in turn,
  // parents first: AAAAAAAA, then AAAAAAAA\BBBBBBBB, and so on.
  for (std::size_t at = 0; at < deep.size(); at += 9) c->AddDirectory(deep.substr(0, at + 8));
  c->AddDirectory(deep + "\\DIR4");
  // With "C:\" in front this path has 85 characters, more than a PathText holds, yet DIR4 above it
  // must still be found.
  c->AddFile(deep + "\\DIR4\\INNER", 1);
  c->AddFile(deep + "\\FILE", 5);
  c->AddFile(deep + "\\NONEXYZ", 6);  // what NONE*.* would find in the parent
  MountDrive('C', std::move(c));
  struct Case {
    const char* name;
    bool exists;
    std::int16_t status;
  };
  // FILE exists but is not a directory, and NONE is only the start of a file's name; both must
  // give the status of a missing path.
  for (const Case& k : {Case{"DIR4", true, 0}, Case{"FILE", false, 3}, Case{"NONE", false, 3}}) {
    const std::string target = "C:\\" + deep + "\\" + k.name;
    ASSERT_EQ(target.size(), PathText::Capacity());
    EXPECT_EQ(DirectoryExists(PathText(target)), k.exists) << k.name;
    EXPECT_EQ(LastDosStatus, k.status) << k.name;
  }
}

}  // namespace
}  // namespace quennet
