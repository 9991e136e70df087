// The built quennet run on host folders: sizes and counts, what a folder
// holds (links, FIFOs, names that are not 8.3), folders it cannot read,
// and the pseudo-filesystems it leaves out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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
using quennet::testing::ExpectBodyAndFreeLine;
using quennet::testing::ExpectListing;
using quennet::testing::ExpectRefusal;
using quennet::testing::Head;
using quennet::testing::Launch;
using quennet::testing::Lines;
using quennet::testing::MakeSymlink;
using quennet::testing::Outcome;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TempFolder;

// ---------------------------------------------------------------------------
// Sizes and counts

TEST(Sizes, FilesBeyondFourGiBKeepTheirExactSize) {
  TempFolder t;
  t.MakeFile("small.txt", 1);
  t.MakeFolder("big");
  t.MakeFile("big/huge.img", (std::int64_t{5} << 30) + 7);
  t.MakeFile("big/more.img", std::int64_t{4} << 30);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  ExpectListing(RunQuennet(launch), "drive C:", R"(
Root Dir            1      1
   BIG                 2      9663676423
)",
                9663676424);
}

TEST(Sizes, FortyThousandFilesInOneDirectory) {
  TempFolder t;
  t.MakeFolder("drive/many");
  t.MakeFolder("sizes");
  for (int size = 0; size < 100; ++size) t.MakeFile("sizes/" + std::to_string(size), size);
  // Long names: every one of them needs an alias of its own. Links to a
  // few sized files are quicker to make than 40,000 files.
  std::int64_t total = 0;
  char name[32];
  for (int i = 0; i < 40000; ++i) {
    std::snprintf(name, sizeof name, "drive/many/file-%05d.txt", i);
    ASSERT_EQ(::link((t / ("sizes/" + std::to_string(i % 100))).c_str(), (t / name).c_str()), 0);
    total += i % 100;
  }
  ASSERT_EQ(total, 1980000);
  Launch launch;
  launch.env = {DriveVar('C', t / "drive")};
  launch.args = {"c:"};
  ExpectListing(RunQuennet(launch), "drive C:", R"(
Root Dir            0      0
   MANY                40000  1980000
)",
                1980000);
}

// ---------------------------------------------------------------------------
// What a host folder holds

TEST(HostEntries, HiddenFilesLinksAndFifosAreFilesOfTheirOwnSize) {
  TempFolder t;
  t.MakeFile(".hidden", 10);
  t.MakeFolder(".git/objects");
  t.MakeFile(".git/config", 5);
  t.MakeFile("visible.txt", 3);
  t.MakeFile("readonly.txt", 4);
  ::chmod((t / "readonly.txt").c_str(), 0444);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);  // never opened: it would block
  MakeSymlink(t, "uplink", "..");
  MakeSymlink(t, "tofile", "visible.txt");
  MakeSymlink(t, "dangling", "nowhere");
  t.MakeFolder("sub");
  MakeSymlink(t, "sub/up", "../..");
  MakeSymlink(t, "sub/self", ".");

  constexpr std::string_view kDrive = R"(
Root Dir            7      37
   GIT~1               1      5
      OBJECTS             0      0
   SUB                 2      6
)";
  constexpr std::string_view kGit = R"(
GIT~1               1      5
   OBJECTS             0      0
)";
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::string_view tree;
    std::int64_t total;
  };
  for (const Case& c : std::vector<Case>{
           {{"c:"}, "drive C:", kDrive, 48},
           {{"C:\\GIT~1"}, "directory C:\\GIT~1", kGit, 5},
           {{"git~1\\objects\\.."}, "directory C:\\GIT~1", kGit, 5},
           {{"./.git"}, "directory C:\\GIT~1", kGit, 5},
       }) {
    SCOPED_TRACE(c.args[0]);
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = c.args;
    launch.cwd = t.Path();
    ExpectListing(RunQuennet(launch), c.target, c.tree, c.total);
  }
  // A link to a directory is a file, never a way in.
  for (const std::string arg : {"C:\\UPLINK", "sub\\self", "SUB\\UP\\", "./uplink"}) {
    SCOPED_TRACE(arg);
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = {arg};
    launch.cwd = t.Path();
    ExpectRefusal(RunQuennet(launch), "Path not found");
  }
}

constexpr const char* kNihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語

// Subdirectories named so that each shows its DOS name; each holds one file
// whose size is its place in byte order of the host names.
class AliasedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> names = {
        "...",         ".config.d", "LONGDI~1",      "Long Directory Name",
        "Mixed.Case",  "Notes",     "README.TXT",    "Readme.txt",
        "a+b",         "a.b.c",     "a=b",           "abcdefgh.ext",
        "caf\xc3\xa9", "docs",      "longdirectory", "my docs",
        "name.",       "notes",     "photo.jpeg",    "readme.txt",
        "x@y.$$$",     "x\xffy",    "{a}~b",         kNihongo,
    };
    for (int i = 1; i <= 10; ++i) {
      names.push_back((i < 10 ? "project-0" : "project-") + std::to_string(i));
    }
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      t_.MakeFolder(names[i]);
      t_.MakeFile(names[i] + "/f", static_cast<std::int64_t>(i + 1));
    }
  }

  Outcome RunWith(const std::string& argument, const std::string& cwd = "") const {
    Launch launch;
    launch.env = {DriveVar('C', t_.Path())};
    launch.args = {argument};
    launch.cwd = t_ / cwd;
    return RunQuennet(launch);
  }

  TempFolder t_;
};

TEST_F(AliasedNames, NamesThatAreNot83GetAliasesInHostNameOrder) {
  ExpectListing(RunWith("c:"), "drive C:", R"(
Root Dir            0      0
   _~1                 1      1
   CONFIG~1.D          1      2
   LONGDI~1            1      3
   LONGDI~2            1      4
   MIXED~1.CAS         1      5
   NOTES               1      6
   README.TXT          1      7
   README~1.TXT        1      8
   A_B~1               1      9
   AB~1.C              1      10
   A_B~2               1      11
   ABCDEFGH.EXT        1      12
   CAF_~1              1      13
   DOCS                1      14
   LONGDI~3            1      15
   MYDOCS~1            1      16
   NAME~1              1      17
   NOTES~1             1      18
   PHOTO~1.JPE         1      19
   PROJEC~1            1      20
   PROJEC~2            1      21
   PROJEC~3            1      22
   PROJEC~4            1      23
   PROJEC~5            1      24
   PROJEC~6            1      25
   PROJEC~7            1      26
   PROJEC~8            1      27
   PROJEC~9            1      28
   PROJE~10            1      29
   README~2.TXT        1      30
   X@Y.$$$             1      31
   X_Y~1               1      32
   {A}~B               1      33
   ___~1               1      34
)",
                595);
}

TEST_F(AliasedNames, ADosNameOrAHostPathNamesItsDirectory) {
  struct Case {
    std::string cwd;
    std::string arg;
    std::string target;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"", "C:\\PROJE~10", "directory C:\\PROJE~10", "PROJE~10            1      29"},
           {"", "projec~3", "directory C:\\PROJEC~3", "PROJEC~3            1      22"},
           {"", "readme~2.txt", "directory C:\\README~2.TXT", "README~2.TXT        1      30"},
           {"", "Readme.Txt", "directory C:\\README.TXT", "README.TXT          1      7"},
           {"", "longdi~1", "directory C:\\LONGDI~1", "LONGDI~1            1      3"},
           {"", "{A}~b", "directory C:\\{A}~B", "{A}~B               1      33"},
           {"", "./my docs", "directory C:\\MYDOCS~1", "MYDOCS~1            1      16"},
           {"", "./readme.txt", "directory C:\\README~2.TXT", "README~2.TXT        1      30"},
           {"", "./Readme.txt", "directory C:\\README~1.TXT", "README~1.TXT        1      8"},
           {"", "./notes", "directory C:\\NOTES~1", "NOTES~1             1      18"},
           {"", std::string("./") + kNihongo, "directory C:\\___~1", "___~1               1      34"},
           {"", "./...", "directory C:\\_~1", "_~1                 1      1"},
           {"my docs", ".", "directory C:\\MYDOCS~1", "MYDOCS~1            1      16"},
           {"x\xffy", ".", "directory C:\\X_Y~1", "X_Y~1               1      32"},
       }) {
    SCOPED_TRACE("cwd \"" + c.cwd + "\", argument \"" + c.arg + "\"");
    const std::int64_t total = std::stoll(c.line.substr(c.line.rfind(' ') + 1));
    ExpectListing(RunWith(c.arg, c.cwd), c.target, "\n" + c.line + "\n", total);
  }
  // A DOS path names DOS names only: host names with spaces are not among them.
  for (const std::string arg : {"my docs", "C:\\Long Directory Name", "photo.jpeg"}) {
    SCOPED_TRACE(arg);
    ExpectRefusal(RunWith(arg), "Path not found");
  }
}

// ---------------------------------------------------------------------------
// Folders the user cannot read

// A drive with MID\LOCKED in the middle of it: A before it, MID\NEXT and Z
// after it. Root reads every folder, so when the tests run as root the
// binary runs as user 65534 (from a copy that user can reach); run by
// anyone else, it runs as that user, who cannot read a folder of mode 000
// or 444 either.
class UnreadableFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.MakeFolder("drive/a");
    t_.MakeFolder("drive/mid/locked/inner");
    t_.MakeFolder("drive/mid/next");
    t_.MakeFolder("drive/z/zz");
    t_.MakeFile("drive/boot.sys", 12);
    t_.MakeFile("drive/a/f.txt", 3);
    t_.MakeFile("drive/mid/locked/hidden.txt", 100);
    t_.MakeFile("drive/mid/next/x.bin", 5);
    t_.MakeFile("drive/z/g.txt", 4);
    // mkdtemp made the folder its owner's alone, and the umask may have
    // kept the others out of the rest.
    Lock("", 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t_ / "drive")) {
      ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
    }
    if (quennet::testing::CanDropPrivileges()) {
      for (std::filesystem::path up = t_.Path(); up != up.parent_path();) {
        up = up.parent_path();
        struct stat st;
        ASSERT_TRUE(::stat(up.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0)
            << "user " << quennet::testing::kUnprivilegedId << " cannot pass through " << up << " to the test's folder "
            << t_.Path();
      }
    }
  }

  void Lock(const std::string& relative, mode_t mode) const {
    ASSERT_EQ(::chmod((t_ / relative).c_str(), mode), 0) << relative;
  }

  Launch LaunchOn(std::vector<std::string> args) const {
    Launch launch;
    launch.args = std::move(args);
    launch.env = {DriveVar('C', t_ / "drive")};
    launch.unprivileged = true;
    return launch;
  }

  TempFolder t_;
};

constexpr mode_t kUnreadableModes[] = {0000, 0444};

std::string ModeText(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "mode %03o", static_cast<unsigned>(mode));
  return text;
}

// A search that fails midway ends that folder's search only: the listing
// runs to its end, then the message and status 1.
TEST_F(UnreadableFolder, InTheTreeIsListedEmptyAndTheListingEndsWithTheMessage) {
  const std::string listed = Head("drive C:") + Lines(R"(
Root Dir            1      12
   A                   1      3
   MID                 0      0
      LOCKED              0      0
      NEXT                1      5
   Z                   1      4
      ZZ                  0      0
)") + Tail(24);
  for (const mode_t mode : kUnreadableModes) {
    SCOPED_TRACE(ModeText(mode));
    Lock("drive/mid/locked", mode);
    const Outcome r = RunQuennet(LaunchOn({"c:"}));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Drive/path not accessible\r\n");
    ExpectBodyAndFreeLine(r.out, listed, 'C');

    // When the message cannot be written, the listing still is.
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(closed ? "standard error closed" : "standard error /dev/full");
      Launch launch = LaunchOn({"c:"});
      launch.errorClosed = closed;
      launch.errorToDevFull = true;  // when not closed
      const Outcome unheard = RunQuennet(launch);
      EXPECT_EQ(unheard.signal, 0);
      EXPECT_EQ(unheard.status, 101);
      ExpectBodyAndFreeLine(unheard.out, listed, 'C');
    }
  }
}

// A target that cannot be read is refused before anything is listed, as
// is every path through it.
TEST_F(UnreadableFolder, AsTheTargetIsNotAccessible) {
  for (const mode_t mode : kUnreadableModes) {
    Lock("drive/mid/locked", mode);
    for (const std::string target : {"C:\\MID\\LOCKED", "c:\\mid\\locked\\", "mid\\locked", "C:\\MID\\LOCKED\\INNER",
                                     "C:\\MID\\LOCKED\\NOTHERE"}) {
      SCOPED_TRACE(ModeText(mode) + ", " + target);
      Launch launch = LaunchOn({target});
      launch.cwd = t_ / "drive";
      ExpectRefusal(RunQuennet(launch), "Drive/path not accessible");
    }
  }
  // Its parent is listed like any other folder, the target as far as it reads.
  Lock("drive/mid/locked", 0755);
  Lock("drive/mid/locked/inner", 0000);
  const Outcome r = RunQuennet(LaunchOn({"C:\\MID\\LOCKED"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Drive/path not accessible\r\n");
  ExpectBodyAndFreeLine(r.out, Head("directory C:\\MID\\LOCKED") + Lines(R"(
LOCKED              1      100
   INNER               0      0
)") + Tail(100),
                        'C');
}

// The drive's own folder unreadable: the drive cannot be listed at all.
TEST_F(UnreadableFolder, AsTheDrivesRootMakesTheDriveNotAccessible) {
  for (const mode_t mode : kUnreadableModes) {
    Lock("drive", mode);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"c:"}, {"C:\\"}, {"C:\\MID"}, {}}) {
      SCOPED_TRACE(ModeText(mode) + ", " + (args.empty() ? "no argument" : args[0]));
      ExpectRefusal(RunQuennet(LaunchOn(args)), "Drive/path not accessible");
    }
  }
}

// A host path to an unreadable folder on a mapped drive names it by its DOS
// path, C:\MID\LOCKED, as any other folder: the folder exists, it cannot
// be read.
TEST_F(UnreadableFolder, NamedByAHostPathIsNotAccessibleEither) {
  Lock("drive/mid/locked", 0000);
  for (const std::string& target : {std::string("./mid/locked"), t_ / "drive/mid/locked"}) {
    SCOPED_TRACE(target);
    Launch launch = LaunchOn({target});
    launch.cwd = t_ / "drive";
    ExpectRefusal(RunQuennet(launch), "Drive/path not accessible");
  }
}

// A working directory that can be entered but not read is the current
// directory all the same: "." is refused, not taken for the drive's root.
TEST_F(UnreadableFolder, AsTheWorkingDirectoryIsNotAccessible) {
  Lock("drive/mid/locked", 0111);
  Launch launch = LaunchOn({"."});
  launch.cwd = t_ / "drive/mid/locked";
  ExpectRefusal(RunQuennet(launch), "Drive/path not accessible");
  launch.args = {"inner"};
  ExpectRefusal(RunQuennet(launch), "Drive/path not accessible");
}

// ---------------------------------------------------------------------------
// Pseudo-filesystems

TEST(PseudoFilesystems, ProcIsLeftOut) {
#if defined(__linux__)
  struct statfs info;
  constexpr long kProcMagic = 0x9fa0;
  if (::statfs("/proc", &info) != 0 || static_cast<long>(info.f_type) != kProcMagic) {
    GTEST_SKIP() << "/proc is not a procfs mount here";
  }
#else
  GTEST_SKIP() << "no Linux procfs at /proc on this system";
#endif
  for (const std::string arg : {"C:\\PROC", "c:\\proc\\self", "\\proc", "/proc"}) {
    SCOPED_TRACE(arg);
    Launch launch;
    launch.env = {DriveVar('C', "/")};
    launch.args = {arg};
    ExpectRefusal(RunQuennet(launch), "Path not found");
  }
}

}  // namespace
