// The built quennet run on host folders: the forms of its arguments, and
// targets at the edges of what DOS paths can name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/host_runs.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DriveVar;
using quennet::testing::ExpectListing;
using quennet::testing::ExpectRefusal;
using quennet::testing::kBanner;
using quennet::testing::kRuntimeError101;
using quennet::testing::Launch;
using quennet::testing::Outcome;
using quennet::testing::Output;
using quennet::testing::Repeated;
using quennet::testing::RunQuennet;
using quennet::testing::TempFolder;

// ---------------------------------------------------------------------------
// Argument forms

// A small drive: boot.sys, TOOLS, and WORK with NOTES and SUB\DEEP below it.
class SmallDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.MakeFile("boot.sys", 12);
    t_.MakeFolder("tools");
    t_.MakeFile("tools/t.exe", 1000);
    t_.MakeFile("tools/u.com", 1);
    t_.MakeFolder("work/notes");
    t_.MakeFolder("work/sub/deep");
    t_.MakeFile("work/a.txt", 100);
    t_.MakeFile("work/b.dat", 23);
    t_.MakeFile("work/sub/c.txt", 7);
    t_.MakeFile("work/sub/deep/x.bin", 5);
  }

  Outcome RunIn(const std::string& relativeCwd, std::vector<std::string> args) const {
    Launch launch;
    launch.args = std::move(args);
    launch.env = {DriveVar('C', t_.Path())};
    launch.cwd = t_ / relativeCwd;
    return RunQuennet(launch);
  }

  TempFolder t_;
};

constexpr std::string_view kWholeDrive = R"(
Root Dir            1      12
   TOOLS               2      1001
   WORK                2      123
      NOTES               0      0
      SUB                 1      7
         DEEP                1      5
)";
constexpr std::string_view kWholeDriveFromRoot = R"(
C:\                 1      12
   TOOLS               2      1001
   WORK                2      123
      NOTES               0      0
      SUB                 1      7
         DEEP                1      5
)";
constexpr std::string_view kWork = R"(
WORK                2      123
   NOTES               0      0
   SUB                 1      7
      DEEP                1      5
)";
constexpr std::string_view kSub = R"(
SUB                 1      7
   DEEP                1      5
)";
constexpr std::string_view kTools = R"(
TOOLS               2      1001
)";

TEST_F(SmallDrive, EveryArgumentFormListsWhatItNames) {
  const std::string longest = Repeated(".\\", 37) + "work\\";
  ASSERT_EQ(longest.size(), 79u);

  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string target;
    std::string_view tree;
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      // No argument: the whole drive from its root, wherever the working directory is.
      {"work/sub/deep", {}, "drive C:", kWholeDrive, 1148},
      {"", {}, "drive C:", kWholeDrive, 1148},
      {"work", {"c:"}, "drive C:", kWholeDrive, 1148},
      {"work", {"C:"}, "drive C:", kWholeDrive, 1148},
      {"work/sub", {"C:\\"}, "directory C:\\", kWholeDriveFromRoot, 1148},
      {"work/sub", {"\\"}, "directory C:\\", kWholeDriveFromRoot, 1148},
      {"", {"."}, "directory C:\\", kWholeDriveFromRoot, 1148},
      {"work/sub", {"."}, "directory C:\\WORK\\SUB", kSub, 12},
      {"work/sub", {".."}, "directory C:\\WORK", kWork, 135},
      {"work", {".."}, "directory C:\\", kWholeDriveFromRoot, 1148},
      {"work/sub/deep", {"..\\..\\..\\tools"}, "directory C:\\TOOLS", kTools, 1001},
      {"work", {"C:SUB"}, "directory C:\\WORK\\SUB", kSub, 12},
      {"work", {"c:sub\\"}, "directory C:\\WORK\\SUB", kSub, 12},
      {"work/sub", {"C:\\WORK\\"}, "directory C:\\WORK", kWork, 135},
      {"", {"c:\\work\\.\\sub\\..\\..\\tools"}, "directory C:\\TOOLS", kTools, 1001},
      {"work", {".\\sub\\..\\sub"}, "directory C:\\WORK\\SUB", kSub, 12},
      {"", {"Work\\Sub"}, "directory C:\\WORK\\SUB", kSub, 12},
      {"", {"tools", "work"}, "directory C:\\TOOLS", kTools, 1001},
      // 79 characters is still a path.
      {"", {longest}, "directory C:\\WORK", kWork, 135},
      // A host path becomes the DOS path of the directory it names.
      {"", {"./work"}, "directory C:\\WORK", kWork, 135},
      {"work/sub", {"../../tools/"}, "directory C:\\TOOLS", kTools, 1001},
      {"tools", {t_ / "work/sub"}, "directory C:\\WORK\\SUB", kSub, 12},
      {"tools", {t_.Path()}, "directory C:\\", kWholeDriveFromRoot, 1148},
      {"", {Repeated("./", 40) + "work"}, "directory C:\\WORK", kWork, 135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cwd \"" + c.cwd + "\", argument \"" + (c.args.empty() ? "" : c.args[0]) + "\"");
    ExpectListing(RunIn(c.cwd, c.args), c.target, c.tree, c.total);
  }
}

// The walk needs a few hundred bytes of stack per level: a 1 MiB limit is
// ample for a tree three levels deep.
TEST_F(SmallDrive, ASmallStackLimitIsEnough) {
  Launch launch;
  launch.env = {DriveVar('C', t_.Path())};
  launch.args = {"c:"};
  launch.stackLimit = rlim_t{1} << 20;
  ExpectListing(RunQuennet(launch), "drive C:", kWholeDrive, 1148);
}

// --json as the first word exports the next word's target, which is read
// as the listing reads its own: relative, drive-relative or a host path.
TEST_F(SmallDrive, ExportsTheTargetAfterJson) {
  constexpr std::string_view kSubExport =
      "[1,2,{\"progname\":\"quennet\",\"progver\":\"2.3\",\"timestamp\":T},\n"
      "[{\"name\":\"C:\\\\WORK\\\\SUB\",\"asize\":0,\"dsize\":D},\n"
      "{\"name\":\"C.TXT\",\"asize\":7,\"dsize\":D},\n"
      "[{\"name\":\"DEEP\",\"asize\":0,\"dsize\":D},\n"
      "{\"name\":\"X.BIN\",\"asize\":5,\"dsize\":D}]]]\n";
  // Blocks are the host's to say; the time is the run's.
  const auto plain = [](const std::string& out) {
    const std::string timeless = std::regex_replace(out, std::regex("\"timestamp\":[0-9]+"), "\"timestamp\":T");
    return std::regex_replace(timeless, std::regex("\"dsize\":[0-9]+"), "\"dsize\":D");
  };
  const struct {
    std::string cwd;
    std::string target;
  } cases[] = {{"work", "sub"}, {"", "c:\\work\\sub"}, {"", t_ / "work/sub"}, {"tools", "..\\WORK\\SUB\\."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome r = RunIn(c.cwd, {"--json", c.target});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(plain(r.out), kSubExport);
  }
  const Outcome whole = RunIn("", {"--json"});
  EXPECT_EQ(whole.status, 0);
  EXPECT_TRUE(whole.out.find("\n[{\"name\":\"C:\\\\\",\"asize\":0,") != std::string::npos) << whole.out;

  // A folder of that name stays a target; a failed write is error 101.
  t_.MakeFolder("--json");
  const Outcome listed = RunIn("", {"./--json"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("Directory tree structure listing of directory C:\\--JSON"), std::string::npos);
  Launch full;
  full.args = {"--json", "c:"};
  full.env = {DriveVar('C', t_.Path())};
  full.output = Output::kDevFull;
  const Outcome failed = RunQuennet(full);
  EXPECT_EQ(failed.status, 101);
  EXPECT_TRUE(std::regex_match(failed.err, kRuntimeError101)) << failed.err;
}

// Help and version answer the four words that ask for them, and only as
// the first argument; a folder of that name stays reachable.
TEST_F(SmallDrive, HelpAndVersionAnswerOnlyTheirOwnWords) {
  t_.MakeFolder("--help");
  t_.MakeFile("--help/inside.txt", 4);
  const Outcome help = RunIn("", {"/?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  ASSERT_TRUE(help.out.starts_with("Usage: quennet [TARGET]\r\n")) << help.out;
  for (const char* part :
       {"C:\\GAMES", "QUENNET_DRIVE_A", "IMAGE:N", "--drives", "--json", "Exit status", "man quennet"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(help.out.find('\n'), help.out.find("\r\n") + 1) << "lines end in CR LF";
  for (const char* word : {"-h", "--help"}) {
    const Outcome again = RunIn("", {word});
    EXPECT_EQ(again.out, help.out) << word;
    EXPECT_EQ(again.status, 0) << word;
  }
  const Outcome version = RunIn("", {"--version", "c:"});
  EXPECT_EQ(version.out, std::string(kBanner) + "\r\nquennet " QUENNET_VERSION "\r\n");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");

  constexpr std::string_view kHelpFolder = R"(
--HELP              1      4
)";
  for (const char* target : {".\\--help", "./--help"}) {
    SCOPED_TRACE(target);
    ExpectListing(RunIn("", {target}), "directory C:\\--HELP", kHelpFolder, 4);
  }
  // Only the first argument counts: a later --help is ignored like any other.
  ExpectListing(RunIn("", {"tools", "--help"}), "directory C:\\TOOLS", kTools, 1001);
}

TEST_F(SmallDrive, TargetsThatCannotBeSearchedAreRefused) {
  const std::string tooLong = Repeated(".\\", 37) + "work\\.";
  ASSERT_EQ(tooLong.size(), 80u);
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"", {"nothere"}, "Path not found"},
      {"", {"work\\nothere"}, "Path not found"},
      {"", {"C:\\WORK\\NOTES\\GONE\\"}, "Path not found"},
      {"", {"work\\a.txt"}, "Path not found"},
      {"work", {"C:\\BOOT.SYS"}, "Path not found"},
      {"", {"q:"}, "Drive/path not accessible"},
      {"", {"Q:\\WORK"}, "Drive/path not accessible"},
      {"", {"1:"}, "Drive/path not accessible"},
      {"", {".."}, "Path not found"},
      {"work", {"C:\\..\\WORK"}, "Path not found"},
      {"", {"wo*\\sub"}, "Path not found"},
      {"", {"work\\s?b"}, "Path not found"},
      {"", {"wo*"}, "Path not found"},
      {"", {"*.*"}, "Path not found"},
      // 80 characters are refused, even though the first 79 name WORK.
      {"", {tooLong}, "Path not found"},
      {"", {"nothere", "work"}, "Path not found"},
      // A host path that names no directory of a mapped drive goes on as typed.
      {"", {"./nothere"}, "Path not found"},
      {"", {"./work/a.txt"}, "Path not found"},
      {"", {"/"}, "Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cwd \"" + c.cwd + "\", argument \"" + c.args[0] + "\"");
    ExpectRefusal(RunIn(c.cwd, c.args), c.message);
  }
}

// ---------------------------------------------------------------------------
// Targets at the edges: paths of 79 characters

// D:\DEEP\LEVEL01\...\LEVEL08 takes 71 characters; beside LEVEL09 (79 with
// it) lie folders whose names begin with the names of the missing targets.
TEST(EdgeTargets, APathOf79CharactersIsSearchedInside) {
  TempFolder t;
  std::string host = "deep";
  std::string dos = "D:\\DEEP";
  for (int level = 1; level <= 8; ++level) {
    host += "/level0" + std::to_string(level);
    dos += "\\LEVEL0" + std::to_string(level);
  }
  ASSERT_EQ(dos.size(), 71u);
  for (const char* folder : {"/level9", "/level09/sub", "/level009", "/level0ab", "/level00ab"}) {
    t.MakeFolder(host + folder);
  }
  t.MakeFile(host + "/level9/a", 1);
  t.MakeFile(host + "/level09/b", 2);
  t.MakeFile(host + "/level09/sub/c", 3);
  t.MakeFile(host + "/level009/d", 4);

  struct Case {
    std::string name;       // below LEVEL08
    std::string_view tree;  // empty: "Path not found"
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      {"LEVEL9", "\nLEVEL9              1      1\n", 1},
      {"LEVEL09", "\nLEVEL09             1      2\n   SUB                 1      3\n", 5},
      {"LEVEL009", "", 0},  // 80 characters: an argument longer than a path
      {"LEVEL0", "", 0},
      {"LEVEL0A", "", 0},
      {"LEVEL00A", "", 0},
  };
  for (const Case& c : cases) {
    const std::string target = dos + "\\" + c.name;
    SCOPED_TRACE(target + " (" + std::to_string(target.size()) + " characters)");
    Launch launch;
    launch.env = {DriveVar('D', t.Path())};
    launch.args = {target};
    const Outcome r = RunQuennet(launch);
    if (c.tree.empty()) {
      ExpectRefusal(r, "Path not found");
    } else {
      ExpectListing(r, "directory " + target, c.tree, c.total, 'D');
    }
  }
}

// A character DOS refuses in a name, in any component of a target, is
// "Path not found" before anything is listed: a colon anywhere but after
// the drive letter, " + , ; < = > [ ] | and control characters.
TEST(EdgeTargets, ANameDosRefusesIsPathNotFound) {
  TempFolder t;
  t.MakeFolder("games/keen");
  t.MakeFile("games/keen/keen.exe", 10);
  t.MakeFolder("a+b");
  for (const std::string target : {"keen:",           ":",           "C::",      "C:\\GAMES:",
                                   "games\\keen:",    "GAMES\\:",    "c:games:", "C:\\GAMES\\KE:EN",
                                   "games\\ke\"en",   "ga+mes",      "games,",   ";",
                                   "<games>",         "=",           "[games]",  "games|keen",
                                   "games\\keen\x01", "games\tkeen", "a+b",      "C:\\A+B\\"}) {
    SCOPED_TRACE(target);
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = {target};
    launch.cwd = t.Path();
    ExpectRefusal(RunQuennet(launch), "Path not found");
  }
}

// An empty argument is a target that names nothing, not the current
// directory: as with du "" and ls "".
TEST(EdgeTargets, AnEmptyArgumentIsPathNotFound) {
  TempFolder t;
  t.MakeFolder("work");
  t.MakeFile("work/a.txt", 1);
  for (const std::vector<std::string>& args : {std::vector<std::string>{""}, {"", "work"}, {"", "c:"}}) {
    std::string shown;
    for (const std::string& a : args) shown += " \"" + a + "\"";
    SCOPED_TRACE("arguments" + shown);
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = args;
    launch.cwd = t / "work";
    ExpectRefusal(RunQuennet(launch), "Path not found");
  }
}

// A working directory deleted before the run is on no drive that can be
// told: relative targets and no target are "Path not found" (the lowest
// drive is no stand-in for it), drives and absolute paths are listed.
TEST(EdgeTargets, ADeletedWorkingDirectoryLeavesOnlyAbsoluteTargets) {
  TempFolder t;
  t.MakeFolder("c/work/sub");
  t.MakeFile("c/work/a.txt", 1);
  t.MakeFile("c/work/sub/b.txt", 2);
  t.MakeFolder("c/gone");
  t.MakeFolder("d/x");
  t.MakeFile("d/x/e.txt", 5);
  // The runner enters its working directory by name: the test's own
  // descriptor of the deleted folder gives it one.
  const int gone = ::open((t / "c/gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(::rmdir((t / "c/gone").c_str()), 0);
  const std::string cwd = "/proc/self/fd/" + std::to_string(gone);
  if (::access(cwd.c_str(), X_OK) != 0) {
    ::close(gone);
    GTEST_SKIP() << "no /proc/self/fd here to enter a deleted folder by";
  }

  constexpr std::string_view kDriveC = R"(
Root Dir            0      0
   WORK                1      1
      SUB                 1      2
)";
  constexpr std::string_view kWork = R"(
WORK                1      1
   SUB                 1      2
)";
  constexpr std::string_view kX = R"(
X                   1      5
)";
  struct Case {
    std::vector<std::string> args;
    std::string target;  // empty: "Path not found"
    std::string_view tree;
    std::int64_t total;
    char drive;
  };
  const std::vector<Case> cases = {
      {{}, "", {}, 0, 'C'},
      {{"."}, "", {}, 0, 'C'},
      {{".."}, "", {}, 0, 'C'},
      {{"work"}, "", {}, 0, 'C'},
      {{"C:work"}, "", {}, 0, 'C'},
      {{".\\work"}, "", {}, 0, 'C'},
      {{"./work"}, "", {}, 0, 'C'},
      {{"c:"}, "drive C:", kDriveC, 3, 'C'},
      {{"C:\\WORK"}, "directory C:\\WORK", kWork, 3, 'C'},
      {{"\\work"}, "directory C:\\WORK", kWork, 3, 'C'},
      {{t / "c/work"}, "directory C:\\WORK", kWork, 3, 'C'},
      {{"d:x"}, "directory D:\\X", kX, 5, 'D'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    Launch launch;
    launch.env = {DriveVar('C', t / "c"), DriveVar('D', t / "d")};
    launch.args = c.args;
    launch.cwd = cwd;
    const Outcome r = RunQuennet(launch);
    if (c.target.empty()) {
      ExpectRefusal(r, "Path not found");
    } else {
      ExpectListing(r, c.target, c.tree, c.total, c.drive);
    }
  }
  ::close(gone);
}

}  // namespace
