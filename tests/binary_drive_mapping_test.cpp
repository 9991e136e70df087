// The built quennet run on host folders: which folder each drive letter
// stands for, and the working directory as the current drive's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/host_runs.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DriveVar;
using quennet::testing::ExpectListing;
using quennet::testing::ExpectRefusal;
using quennet::testing::Launch;
using quennet::testing::MakeSymlink;
using quennet::testing::Outcome;
using quennet::testing::RunQuennet;
using quennet::testing::TempFolder;

// One host tree serves all the cases; only the drive variables, the working directory and the
// argument change between launches. The file sizes all differ (3, 30, 4, 40, 50 and 5), so listing
// the wrong folder also gives a wrong total.
TEST(DriveMapping, TheCurrentDriveHoldsTheWorkingDirectory) {
  TempFolder t;
  t.MakeFolder("c/shared");
  t.MakeFile("c/c.txt", 3);
  t.MakeFile("c/shared/s.dat", 30);
  t.MakeFolder("d/games/keen");
  t.MakeFile("d/d.txt", 4);
  t.MakeFile("d/games/g.ini", 40);
  t.MakeFile("d/games/keen/k.exe", 50);
  t.MakeFile("d/games/keen/k2.exe", 5);
  t.MakeFolder("e");
  t.MakeFolder("outside");
  // The link stands beside c, not inside it, so it adds no file to the count of C's root when c is
  // that root.
  MakeSymlink(t, "clink", "c");

  // A row counts only the files directly in its folder, so 3 and 30 stay apart here and only the
  // total, 33, joins them.
  constexpr std::string_view kDriveC = R"(
Root Dir            1      3
   SHARED              1      30
)";
  constexpr std::string_view kRootC = R"(
C:\                 1      3
   SHARED              1      30
)";
  constexpr std::string_view kShared = R"(
SHARED              1      30
)";
  constexpr std::string_view kDriveD = R"(
Root Dir            1      4
   GAMES               1      40
      KEEN                2      55
)";
  constexpr std::string_view kRootD = R"(
D:\                 1      4
   GAMES               1      40
      KEEN                2      55
)";
  constexpr std::string_view kGames = R"(
GAMES               1      40
   KEEN                2      55
)";
  // The folder of kGames again, as it looks when it is itself the root of a drive, E in the nested
  // mapping.
  constexpr std::string_view kGamesAsDrive = R"(
Root Dir            1      40
   KEEN                2      55
)";
  constexpr std::string_view kKeen = R"(
KEEN                2      55
)";
  constexpr std::string_view kEmptyDrive = R"(
Root Dir            0      0
)";

  // The three roots are siblings, so a working directory lies under one of them at most, and
  // "outside" lies under none.
  const std::vector<std::string> cde = {DriveVar('C', t / "c"), DriveVar('D', t / "d"), DriveVar('E', t / "e")};
  // E's root lies inside C's: the deeper root holds the working directory.
  const std::vector<std::string> nested = {DriveVar('C', t.Path()), DriveVar('E', t / "d/games")};
  struct Case {
    std::vector<std::string> env;
    // Relative to the temporary folder unless it starts with a slash; empty means the temporary
    // folder itself.
    std::string cwd;
    std::vector<std::string> args;
    std::string target;
    std::string_view tree;
    std::int64_t total;
    // The drive that was listed, which need not be the current one: c: typed in d/games expects C.
    char freeDrive;
  };
  // A bare drive letter, or no argument, lists the whole drive even from a subfolder: from
  // d/games/keen the total is 4 + 40 + 55 = 99, not KEEN's 55. A path after the letter, as in
  // "C:." or "D:KEEN", starts from the working directory if that drive is current.
  const std::vector<Case> cases = {
      {cde, "d/games/keen", {}, "drive D:", kDriveD, 99, 'D'},
      {cde, "d/games", {"D:"}, "drive D:", kDriveD, 99, 'D'},
      {cde, "d/games", {"c:"}, "drive C:", kDriveC, 33, 'C'},
      {cde, "d/games", {"keen"}, "directory D:\\GAMES\\KEEN", kKeen, 55, 'D'},
      {cde, "d/games", {"D:KEEN"}, "directory D:\\GAMES\\KEEN", kKeen, 55, 'D'},
      {cde, "d/games", {"\\"}, "directory D:\\", kRootD, 99, 'D'},
      // Drives other than the current one are at their roots.
      {cde, "c/shared", {"d:games"}, "directory D:\\GAMES", kGames, 95, 'D'},
      {cde, "d/games", {"C:SHARED"}, "directory C:\\SHARED", kShared, 30, 'C'},
      {cde, "c", {t / "d/games"}, "directory D:\\GAMES", kGames, 95, 'D'},
      {cde, "c/shared", {"C:."}, "directory C:\\SHARED", kShared, 30, 'C'},
      {cde, "c/shared", {"c:.."}, "directory C:\\", kRootC, 33, 'C'},
      // A root named through a link or with a trailing slash is the same folder.
      {{DriveVar('C', t / "clink")}, "c/shared", {"."}, "directory C:\\SHARED", kShared, 30, 'C'},
      {{DriveVar('C', t / "c/")}, "c/shared", {}, "drive C:", kDriveC, 33, 'C'},
      // A drive whose root holds nothing passes the probe.
      {cde, "c", {"e:"}, "drive E:", kEmptyDrive, 0, 'E'},
      // No drive holds the working directory: the lowest letter is current.
      {cde, "outside", {}, "drive C:", kDriveC, 33, 'C'},
      {cde, "/", {}, "drive C:", kDriveC, 33, 'C'},
      {nested, "d/games/keen", {}, "drive E:", kGamesAsDrive, 95, 'E'},
      {nested, "d/games/keen", {"."}, "directory E:\\KEEN", kKeen, 55, 'E'},
      {nested, "", {t / "d/games/keen"}, "directory E:\\KEEN", kKeen, 55, 'E'},
      {nested, "d/games/keen", {"C:\\D\\GAMES"}, "directory C:\\D\\GAMES", kGames, 95, 'C'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cwd \"" + c.cwd + "\", argument \"" + (c.args.empty() ? "" : c.args[0]) + "\"");
    Launch launch;
    launch.env = c.env;
    launch.cwd = c.cwd.starts_with('/') ? c.cwd : t / c.cwd;
    launch.args = c.args;
    ExpectListing(RunQuennet(launch), c.target, c.tree, c.total, c.freeDrive);
  }
}

// The same folder is reached in two ways, as "." from inside it and by its full host path from the
// host's root, and both must come out as a path on C.
TEST(DriveMapping, WithNoDriveMappedCIsTheHostRoot) {
  TempFolder t;
  t.MakeFolder("work/sub");
  t.MakeFile("work/sub/c.txt", 7);
  struct Case {
    std::string cwd;
    std::string arg;
  };
  for (const Case& c : std::vector<Case>{{t / "work/sub", "."}, {"/", t / "work/sub"}}) {
    SCOPED_TRACE(c.arg);
    Launch launch;
    launch.env = {};
    launch.cwd = c.cwd;
    launch.args = {c.arg};
    const Outcome r = RunQuennet(launch);
    // The DOS names of the temporary folder are the machine's: only the
    // drive and the end of the path are known here.
    const std::string lead = "listing of ";
    const std::size_t from = r.out.find(lead);
    // Must stop the test here: with npos the sums below would wrap around and cut out an unrelated
    // piece of the output.
    ASSERT_NE(from, std::string::npos) << r.out << r.err;
    const std::string target = r.out.substr(from + lead.size(), r.out.find("\r\n", from) - from - lead.size());
    EXPECT_TRUE(target.starts_with("directory C:\\")) << target;
    EXPECT_TRUE(target.ends_with("\\WORK\\SUB")) << target;
    // The target passed in was read from this same output, so this call checks the row, the total
    // and the free line; the two checks above are what test the path.
    ExpectListing(r, target, R"(
SUB                 1      7
)",
                  7);
  }
}

// A root that does not exist and a root that is a plain file are refused alike. The drive fails
// before any path on it is looked up, so c:stuff gets the drive's message too, not "Path not
// found". That D is mapped to a good folder does not help: with no argument, C is still the drive
// asked for.
TEST(DriveMapping, AMissingFolderIsADriveThatIsNotReady) {
  TempFolder t;
  t.MakeFolder("d");
  t.MakeFile("plain.txt", 3);
  for (const std::string root : {"missing", "plain.txt"}) {
    const std::vector<std::string> env = {DriveVar('C', t / root), DriveVar('D', t / "d")};
    for (const std::vector<std::string>& args : {std::vector<std::string>{"c:"}, {"C:\\"}, {"c:stuff"}, {}}) {
      SCOPED_TRACE(root + ", " + (args.empty() ? "no argument" : args[0]));
      Launch launch;
      launch.env = env;
      launch.args = args;
      launch.cwd = t.Path();  // on no drive: C, the lowest letter, is current
      ExpectRefusal(RunQuennet(launch), "Drive/path not accessible");
    }
  }
}

}  // namespace
