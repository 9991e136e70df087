// The built quennet run as users run it: real folders mapped as drives, a
// chosen environment and working directory, exact output bytes and status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/sanitizer_build.h"
#include "support/test_support.h"

namespace {

using quennet::testing::Child;
using quennet::testing::DriveVar;
using quennet::testing::ExpectRefusal;
using quennet::testing::Head;
using quennet::testing::kAddressSanitizer;
using quennet::testing::kBanner;
using quennet::testing::kThreadSanitizer;
using quennet::testing::Launch;
using quennet::testing::Lines;
using quennet::testing::Outcome;
using quennet::testing::Output;
using quennet::testing::Row;
using quennet::testing::Tail;
using quennet::testing::TempFolder;
using quennet::testing::Terminal;

// ---------------------------------------------------------------------------
// Running the binary

Outcome RunQuennet(const Launch& launch) { return quennet::testing::Run(launch); }

// ---------------------------------------------------------------------------
// Expected output

// Splits a listing at its free-space line, which is checked by pattern
// since the figure belongs to the machine.
void ExpectBodyAndFreeLine(const std::string& out, const std::string& body, char drive) {
  const std::size_t at = out.rfind("Free on drive ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, at), body);
  const std::regex freeLine(std::string("Free on drive ") + drive + ": [0-9]+ bytes\\.\r\n");
  EXPECT_TRUE(std::regex_match(out.substr(at), freeLine)) << out.substr(at);
}

void ExpectBodyAndFreeLine(const Outcome& r, const std::string& body, char drive) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  ExpectBodyAndFreeLine(r.out, body, drive);
}

void ExpectListing(const Outcome& r, std::string_view target, std::string_view tree,
                   std::int64_t total, char drive = 'C') {
  ExpectBodyAndFreeLine(r, Head(target) + Lines(tree) + Tail(total), drive);
}

const std::regex kRuntimeError101("Runtime error 101 at [0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\\.\r\n");

// ---------------------------------------------------------------------------
// Folders

std::string Repeated(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

void MakeSymlink(const TempFolder& t, const std::string& relative, const std::string& target) {
  std::filesystem::create_symlink(target, t / relative);
}

// A chain of directories too deep for one host path, made one level at a
// time relative to the one above; each level holds a file of its depth's size.
void MakeChainAt(int top, int levels) {
  int fd = ::dup(top);
  char name[16];
  for (int depth = 1; depth <= levels; ++depth) {
    std::snprintf(name, sizeof name, "lvl%05d", depth);
    if (::mkdirat(fd, name, 0755) != 0) throw std::runtime_error("mkdirat failed");
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    const int file = ::openat(child, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (child < 0 || file < 0 || ::ftruncate(file, depth) != 0) {
      throw std::runtime_error("level failed");
    }
    ::close(file);
    fd = child;
  }
  ::close(fd);
}

// Removes name below top with all it holds, never forming a long path and
// never holding more than one folder open: subfolders move up to top first.
void RemoveAt(int top, const std::string& name) {
  std::vector<std::string> pending{name};
  int moved = 0;
  while (!pending.empty()) {
    const std::string current = pending.back();
    pending.pop_back();
    const int fd = ::openat(top, current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ::unlinkat(top, current.c_str(), 0);
      continue;
    }
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(fd))) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
      }
      ::closedir(dir);
    }
    for (const std::string& n : names) {
      struct stat st;
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        const std::string up = ".removing-" + std::to_string(moved++);
        if (::renameat(fd, n.c_str(), top, up.c_str()) == 0) pending.push_back(up);
      } else {
        ::unlinkat(fd, n.c_str(), 0);
      }
    }
    ::close(fd);
    ::unlinkat(top, current.c_str(), AT_REMOVEDIR);
  }
}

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
  MakeSymlink(t, "clink", "c");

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

  const std::vector<std::string> cde = {DriveVar('C', t / "c"), DriveVar('D', t / "d"),
                                        DriveVar('E', t / "e")};
  // E's root lies inside C's: the deeper root holds the working directory.
  const std::vector<std::string> nested = {DriveVar('C', t.Path()), DriveVar('E', t / "d/games")};
  struct Case {
    std::vector<std::string> env;
    std::string cwd;
    std::vector<std::string> args;
    std::string target;
    std::string_view tree;
    std::int64_t total;
    char freeDrive;
  };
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
    ASSERT_NE(from, std::string::npos) << r.out << r.err;
    const std::string target =
        r.out.substr(from + lead.size(), r.out.find("\r\n", from) - from - lead.size());
    EXPECT_TRUE(target.starts_with("directory C:\\")) << target;
    EXPECT_TRUE(target.ends_with("\\WORK\\SUB")) << target;
    ExpectListing(r, target, R"(
SUB                 1      7
)", 7);
  }
}

TEST(DriveMapping, AMissingFolderIsADriveThatIsNotReady) {
  TempFolder t;
  t.MakeFolder("d");
  t.MakeFile("plain.txt", 3);
  for (const std::string root : {"missing", "plain.txt"}) {
    const std::vector<std::string> env = {DriveVar('C', t / root), DriveVar('D', t / "d")};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"c:"}, {"C:\\"}, {"c:stuff"}, {}}) {
      SCOPED_TRACE(root + ", " + (args.empty() ? "no argument" : args[0]));
      Launch launch;
      launch.env = env;
      launch.args = args;
      launch.cwd = t.Path();  // on no drive: C, the lowest letter, is current
      ExpectRefusal(RunQuennet(launch), "Drive/path not accessible");
    }
  }
}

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
)", 9663676424);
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
)", 1980000);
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
        "...",        ".config.d",  "LONGDI~1",     "Long Directory Name", "Mixed.Case",
        "Notes",      "README.TXT", "Readme.txt",   "a+b",                 "a.b.c",
        "a=b",        "abcdefgh.ext", "caf\xc3\xa9", "docs",               "longdirectory",
        "my docs",    "name.",      "notes",        "photo.jpeg",          "readme.txt",
        "x@y.$$$",    "x\xffy",     "{a}~b",        kNihongo,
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
)", 595);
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
           {"", std::string("./") + kNihongo, "directory C:\\___~1",
            "___~1               1      34"},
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
// Deep trees

// 30 levels of 8-character names, far beyond 79 characters of DOS path.
class ThirtyLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path;
    for (int level = 1; level <= 30; ++level) {
      path += Name(level, false) + "/";
      t_.MakeFolder(path);
      t_.MakeFile(path + "f.dat", level);
    }
  }

  static std::string Name(int level, bool dos) {
    char name[16];
    std::snprintf(name, sizeof name, dos ? "LEVEL%03d" : "level%03d", level);
    return name;
  }

  // The host folder of the given level.
  std::string Folder(int level) const {
    std::string path = t_.Path();
    for (int i = 1; i <= level; ++i) path.append("/").append(Name(i, false));
    return path;
  }

  // The lines of the levels from first down, the first at the given depth.
  static std::string Tree(int first, int depth) {
    std::string tree;
    for (int level = first; level <= 30; ++level) {
      tree += Row(static_cast<std::size_t>(level - first + depth), Name(level, true), 1,
                  static_cast<std::uint64_t>(level));
    }
    return tree;
  }

  static std::int64_t Sum(int first) { return (first + 30) * (31 - first) / 2; }

  Outcome RunIn(const std::string& cwd, std::vector<std::string> args) const {
    Launch launch;
    launch.env = {DriveVar('C', t_.Path())};
    launch.args = std::move(args);
    launch.cwd = cwd;
    return RunQuennet(launch);
  }

  TempFolder t_;
};

TEST_F(ThirtyLevels, EveryLevelIsListed) {
  const std::string whole = Row(0, "Root Dir", 0, 0) + Tree(1, 1);
  ASSERT_EQ(Sum(1), 465);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"c:"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    ExpectBodyAndFreeLine(RunIn(Folder(30), args), Head("drive C:") + whole + Tail(465), 'C');
  }
  // From LEVEL020, sixteen levels up: the joined text is long, its result short.
  const std::string up = ".." + Repeated("\\..", 15);
  ExpectBodyAndFreeLine(RunIn(Folder(20), {up}),
                        Head("directory C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004") + Tree(4, 0) +
                            Tail(Sum(4)),
                        'C');
  // The DOS path of LEVEL008 takes 74 characters.
  ExpectBodyAndFreeLine(RunIn(t_.Path(), {Folder(8)}),
                        Head("directory C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004\\LEVEL005\\"
                             "LEVEL006\\LEVEL007\\LEVEL008") +
                            Tree(8, 0) + Tail(Sum(8)),
                        'C');
}

TEST_F(ThirtyLevels, ADirectoryWhosePathDoesNotFitIsNotFound) {
  // The working directory's own DOS path is beyond 79 characters.
  ExpectRefusal(RunIn(Folder(20), {"."}), "Path not found");
  ExpectRefusal(RunIn(Folder(30), {"..\\.."}), "Path not found");
  // LEVEL009 would take 83 characters.
  ExpectRefusal(RunIn(t_.Path(), {Folder(9)}), "Path not found");
}

// Folders lvl00001/lvl00002/... each holding one file of its depth in bytes.
// Deeper than any host path can name, so they are made and removed through
// descriptors, not by the folder's own cleanup.
class DeepChain {
 public:
  explicit DeepChain(int levels)
      : top_(::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (top_ < 0) throw std::runtime_error("cannot open the chain's folder");
    MakeChainAt(top_, levels);
  }
  ~DeepChain() {
    RemoveAt(top_, "lvl00001");
    ::close(top_);
  }
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
  int top_;
};

TEST(DeepTrees, AThousandLevels) {
  constexpr int kLevels = 1000;
  const DeepChain chain(kLevels);
  const TempFolder& t = chain.Folder();

  std::string tree = Row(0, "Root Dir", 0, 0);
  char name[16];
  for (int level = 1; level <= kLevels; ++level) {
    std::snprintf(name, sizeof name, "LVL%05d", level);
    tree += Row(static_cast<std::size_t>(level), name, 1, static_cast<std::uint64_t>(level));
  }
  // Under a tight descriptor limit the walk closes the shallowest folders
  // it holds open and opens them again when it comes back to them.
  for (const rlim_t fileLimit : {rlim_t{0}, rlim_t{24}}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(fileLimit));
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = {"c:"};
    launch.fileLimit = fileLimit;
    ExpectBodyAndFreeLine(RunQuennet(launch), Head("drive C:") + tree + Tail(500500), 'C');
  }
}

// The export stops the same way, never with a whole-looking document.
TEST(DeepTrees, AnExportDeeperThanTheStackIsRuntimeError202) {
  const DeepChain chain(4000);
  Launch launch;
  launch.env = {DriveVar('C', chain.Folder().Path())};
  launch.args = {"--json", "c:"};
  launch.stackLimit = rlim_t{256} << 10;  // a level of the export takes less than one of the listing
  const Outcome r = RunQuennet(launch);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.err, "Runtime error 202 at 0003:0016.\r\n");
  EXPECT_TRUE(r.out.starts_with("[1,2,{\"progname\":\"quennet\"")) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("[{\"name\":\"LVL00001\",\"asize\":0,"), std::string::npos);
  EXPECT_FALSE(r.out.ends_with("]\n"));
}

// A tree deeper than the stack holds ends with runtime error 202, after
// writing out the lines listed so far; it never crashes.
TEST(DeepTrees, DeeperThanTheStackIsRuntimeError202) {
  const DeepChain chain(4000);
  const TempFolder& t = chain.Folder();
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  launch.stackLimit = rlim_t{1} << 20;
  const Outcome r = RunQuennet(launch);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.err, "Runtime error 202 at 0003:0016.\r\n");
  ASSERT_TRUE(r.out.starts_with(Head("drive C:") + Row(0, "Root Dir", 0, 0) +
                                Row(1, "LVL00001", 1, 1)));
  EXPECT_TRUE(r.out.ends_with("\r\n"));
  EXPECT_EQ(r.out.find("Total bytes used"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Output that cannot be written, and Ctrl-C

// 50 directories of 80 each: a listing of about 150 KB, far beyond the
// output buffer and a pipe's capacity together.
class WideDrive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wide_ = new TempFolder;
    char name[16];
    for (int i = 0; i < 50 * 80; ++i) {
      std::snprintf(name, sizeof name, "g%02d/d%03d", i / 80, i % 80);
      wide_->MakeFolder(name);
    }
    small_ = new TempFolder;
    small_->MakeFile("a.txt", 1);
  }
  static void TearDownTestSuite() {
    delete wide_;
    delete small_;
  }

  static Launch LaunchOn(const TempFolder& t, Output output) {
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = {"c:"};
    launch.output = output;
    return launch;
  }

  static TempFolder* wide_;
  static TempFolder* small_;
};

TempFolder* WideDrive::wide_ = nullptr;
TempFolder* WideDrive::small_ = nullptr;

TEST_F(WideDrive, AFailedWriteIsRuntimeError101) {
  for (const Output output : {Output::kDevFull, Output::kClosedPipe}) {
    for (const TempFolder* t : {small_, wide_}) {
      SCOPED_TRACE(std::string(output == Output::kDevFull ? "/dev/full" : "closed pipe") +
                   (t == small_ ? ", small listing" : ", large listing"));
      const Outcome first = RunQuennet(LaunchOn(*t, output));
      EXPECT_EQ(first.signal, 0);
      EXPECT_EQ(first.status, 101);
      EXPECT_TRUE(std::regex_match(first.err, kRuntimeError101)) << first.err;
      const Outcome again = RunQuennet(LaunchOn(*t, output));
      EXPECT_EQ(again.err, first.err);
      EXPECT_EQ(again.status, 101);
    }
  }
  // A refusal writes nothing to standard output, so closing it cannot fail.
  Launch refused = LaunchOn(*small_, Output::kDevFull);
  refused.args = {"C:\\NOTHERE"};
  const Outcome r = RunQuennet(refused);
  EXPECT_EQ(r.err, "Path not found\r\n");
  EXPECT_EQ(r.status, 1);
  // A message that cannot reach the console is a failed write too.
  refused.output = Output::kPipe;
  refused.errorToDevFull = true;
  const Outcome unheard = RunQuennet(refused);
  EXPECT_EQ(unheard.out, "");
  EXPECT_EQ(unheard.signal, 0);
  EXPECT_EQ(unheard.status, 101);
}

TEST_F(WideDrive, CtrlCEndsWith255AfterWritingOutWhatItHolds) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.out.size(), 140000u);

  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;
  Child child(launch);
  // Once output arrives the handler is in place; the run cannot end while
  // nobody reads, since the listing is larger than the pipe and the buffer.
  const std::string first = child.ReadSomeOutput();
  ASSERT_FALSE(first.empty());
  child.Signal(SIGINT);
  const Outcome r = child.Finish(first);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.out.size(), whole.out.size());
  EXPECT_EQ(whole.out.substr(0, r.out.size()), r.out);
}

// An export cut short by Ctrl-C or by its reader never passes for whole.
TEST_F(WideDrive, AnExportCutShortEndsWith255Or101) {
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.args = {"--json", "c:"};
  launch.pipeSize = 4096;
  {
    Child child(launch);
    const std::string first = child.ReadSomeOutput();
    ASSERT_FALSE(first.empty());
    child.Signal(SIGINT);
    const Outcome r = child.Finish(first);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("[1,2,{\"progname\":\"quennet\""));
    EXPECT_FALSE(r.out.ends_with("]\n"));
  }
  Child child(launch);
  ASSERT_FALSE(child.ReadSomeOutput().empty());
  child.CloseOutput();
  const Outcome r = child.Finish();
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(std::regex_match(r.err, kRuntimeError101)) << r.err;
}

// What a terminal was sent while the progress line was on it: each line
// drawn from the start of the row, within columns - 1, and at the end
// the row blanked but for its last column and the cursor at its start.
void ExpectProgressDrawnAndErased(const std::string& terminal, int columns) {
  ASSERT_TRUE(terminal.starts_with("\r")) << terminal;
  ASSERT_TRUE(terminal.ends_with("\r")) << terminal;
  std::vector<std::string> rows;
  for (std::size_t at = 1; at < terminal.size();) {
    const std::size_t end = terminal.find('\r', at);
    rows.push_back(terminal.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(rows.size(), 2u) << terminal;
  const std::regex drawn(R"([0-9]+ folders, 0 files, 0 bytes  C:\\(G[0-9]{2}(\\D[0-9]{3})?)? *)");
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i], drawn)) << rows[i];
    EXPECT_LT(rows[i].size(), static_cast<std::size_t>(columns)) << rows[i];
  }
  EXPECT_EQ(rows.back(), std::string(static_cast<std::size_t>(columns - 1), ' ')) << "the erase blanks the row";
}

// The listing is larger than the pipe and the buffer together: nothing
// read, the run waits past the progress line's delay of a second.
constexpr auto kPastTheDelay = std::chrono::milliseconds(1500);

TEST_F(WideDrive, ALongRunToAPipeShowsItsProgressOnTheTerminalAndErasesIt) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.err, "") << "standard error a pipe: no progress line";
  for (const char* setting : {"", "QUENNET_PROGRESS=1", "QUENNET_PROGRESS=0"}) {
    SCOPED_TRACE(setting);
    Launch launch = LaunchOn(*wide_, Output::kPipe);
    if (*setting != '\0') launch.env.push_back(setting);
    launch.pipeSize = 4096;
    launch.terminal = Terminal::kError;
    launch.terminalColumns = 45;
    Child child(launch);
    std::this_thread::sleep_for(kPastTheDelay);
    const Outcome r = child.Finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    const std::size_t free = whole.out.rfind("Free on drive ");
    EXPECT_TRUE(r.out.substr(0, free) == whole.out.substr(0, free)) << "the listing is the same";
    if (std::string_view(setting).ends_with("=0")) {
      EXPECT_EQ(r.err, "");
    } else {
      ExpectProgressDrawnAndErased(r.err, 45);
    }
  }
}

TEST_F(WideDrive, NoProgressLineWhileTheListingGoesToTheTerminal) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.terminal = Terminal::kOutputAndError;
  Child child(launch);
  std::this_thread::sleep_for(kPastTheDelay);
  const Outcome r = child.Finish();
  EXPECT_EQ(r.status, 0);
  // The free space is the machine's, which other work changes meanwhile.
  const std::size_t free = whole.out.rfind("Free on drive ");
  EXPECT_TRUE(r.err.substr(0, free) == whole.out.substr(0, free) &&
              r.err.find('\r', free) == r.err.size() - 2)
      << "the terminal shows the listing and nothing else";
}

TEST_F(WideDrive, CtrlCErasesTheProgressLineAndEndsWith255) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;
  launch.terminal = Terminal::kError;
  Child child(launch);
  std::this_thread::sleep_for(kPastTheDelay);
  // Once the first buffer is through, the next folder is past the delay.
  std::string out;
  while (out.size() <= 64 * 1024) {
    const std::string more = child.ReadSomeOutput();
    ASSERT_FALSE(more.empty());
    out += more;
  }
  const std::string drawn = child.ReadSomeError(10'000);
  ASSERT_TRUE(drawn.starts_with("\r")) << drawn;
  child.Signal(SIGINT);
  const Outcome r = child.Finish(out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(whole.out.substr(0, r.out.size()), r.out);
  ExpectProgressDrawnAndErased(drawn + r.err, 80);
}

TEST_F(WideDrive, AReaderThatGoesAwayMidwayIsRuntimeError101) {
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;
  Child child(launch);
  ASSERT_FALSE(child.ReadSomeOutput().empty());
  child.CloseOutput();
  const Outcome r = child.Finish();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(std::regex_match(r.err, kRuntimeError101)) << r.err;
}

// A refusal whose message cannot reach the console ends with runtime error
// 101, like a failed write to standard output; a listing that needs no
// message does not care. With standard error closed, the first folder the
// run opens takes its descriptor: a refusal before any folder is opened
// finds no console at all, one after it finds a console it cannot write.
TEST(Console, AMessageThatCannotBeWrittenIsRuntimeError101) {
  TempFolder t;
  t.MakeFile("a.txt", 1);
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "standard error closed" : "standard error /dev/full");
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.errorClosed = closed;
    launch.errorToDevFull = true;  // when not closed
    const std::vector<std::string> targets = {"q:", "C:\\NOTHERE", Repeated("x", 80)};
    for (const std::string& target : targets) {
      SCOPED_TRACE(target);
      launch.args = {target};
      const Outcome r = RunQuennet(launch);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 101);
    }
    launch.args = {"c:"};
    const Outcome listed = RunQuennet(launch);
    EXPECT_EQ(listed.signal, 0);
    EXPECT_EQ(listed.status, 0);
    ExpectBodyAndFreeLine(listed.out, Head("drive C:") + Row(0, "Root Dir", 1, 1) + Tail(1), 'C');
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
            << "user " << quennet::testing::kUnprivilegedId << " cannot pass through " << up
            << " to the test's folder " << t_.Path();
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
    for (const std::string target : {"C:\\MID\\LOCKED", "c:\\mid\\locked\\", "mid\\locked",
                                     "C:\\MID\\LOCKED\\INNER", "C:\\MID\\LOCKED\\NOTHERE"}) {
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
)") + Tail(100), 'C');
}

// The drive's own folder unreadable: the drive cannot be listed at all.
TEST_F(UnreadableFolder, AsTheDrivesRootMakesTheDriveNotAccessible) {
  for (const mode_t mode : kUnreadableModes) {
    Lock("drive", mode);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"c:"}, {"C:\\"}, {"C:\\MID"}, {}}) {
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

// ---------------------------------------------------------------------------
// A generated tree, figured out independently

struct Figures {
  std::size_t depth;
  std::optional<std::string> dosName;  // known only for names that are 8.3 already
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Names upper-case to themselves when they start with V (upper case) or w
// (lower case); every other kind needs an alias.
std::string GeneratedName(std::mt19937& rng, int serial) {
  const std::string n = std::to_string(serial);
  switch (rng() % 7) {
    case 0: return "V" + n;
    case 1: return "V" + n + ".DAT";
    case 2: return "w" + n + ".c";
    case 3: return "Long name " + n + " here.text";
    case 4: return ".hid" + n;
    case 5: return (rng() % 2 ? "\xc3\xa9t\xc3\xa9" : "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf") + n;
    default: return "Mixed" + n + "Case.Tar.gz";
  }
}

void Generate(const std::string& folder, std::size_t depth, std::mt19937& rng, int& dirsLeft,
              int& serial) {
  const int files = static_cast<int>(rng() % 7);
  for (int i = 0; i < files; ++i) {
    const std::string path = folder + "/" + GeneratedName(rng, ++serial);
    const unsigned kind = rng() % 20;
    if (kind == 19) {
      static const char* const kTargets[] = {"..", "../..", ".", "nowhere", "a/b/c"};
      std::filesystem::create_symlink(kTargets[rng() % 5], path);
      continue;
    }
    std::int64_t size = 0;
    if (kind >= 1 && kind <= 10) size = rng() % 1000;
    if (kind >= 11 && kind <= 17) size = rng() % 10000000;
    if (kind == 18) size = (std::int64_t{4} << 30) + rng() % 1000;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path);
    ::close(fd);
  }
  if (depth >= 6) return;
  const int subdirectories = static_cast<int>(rng() % 5);
  for (int i = 0; i < subdirectories && dirsLeft > 0; ++i) {
    --dirsLeft;
    const std::string path = folder + "/" + GeneratedName(rng, ++serial);
    std::filesystem::create_directory(path);
    Generate(path, depth + 1, rng, dirsLeft, serial);
  }
}

std::optional<std::string> KnownDosName(const std::string& host) {
  std::string upper;
  for (char c : host) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (host.starts_with('V') || host.starts_with('w')) return upper;
  return std::nullopt;
}

// Pre-order figures of every directory, children in byte order of their
// host names, links and other non-directories counted at their lstat size.
void Figure(const std::string& folder, std::size_t depth, std::optional<std::string> dosName,
            std::vector<Figures>& out) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::size_t mine = out.size();
  out.push_back({depth, std::move(dosName)});
  std::vector<std::string> subdirectories;
  for (const std::string& name : names) {
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) throw std::runtime_error("lstat failed");
    if (S_ISDIR(st.st_mode)) {
      subdirectories.push_back(name);
    } else {
      ++out[mine].files;
      out[mine].bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  for (const std::string& name : subdirectories) {
    Figure(folder + "/" + name, depth + 1, KnownDosName(name), out);
  }
}

TEST(CrossCheck, AGeneratedTreeMatchesFiguresTakenIndependently) {
  TempFolder t;
  std::mt19937 rng(1991);
  int dirsLeft = 300;
  int serial = 0;
  while (dirsLeft > 0) Generate(t.Path(), 0, rng, dirsLeft, serial);

  std::vector<Figures> expected;
  Figure(t.Path(), 0, "Root Dir", expected);
  ASSERT_EQ(expected.size(), 301u);
  std::uint64_t total = 0;
  for (const Figures& f : expected) total += f.bytes;

  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  const Outcome r = RunQuennet(launch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string head = Head("drive C:");
  ASSERT_TRUE(r.out.starts_with(head)) << r.out.substr(0, 200);
  const std::size_t end = r.out.rfind("\r\nTotal bytes used ");
  ASSERT_NE(end, std::string::npos);
  const std::string footer = r.out.substr(end);
  EXPECT_TRUE(footer.starts_with(Tail(static_cast<std::int64_t>(total)) + "Free on drive C: "))
      << footer;

  std::vector<std::string> lines;
  for (std::size_t at = head.size(); at < end;) {
    const std::size_t next = r.out.find("\r\n", at);
    lines.push_back(r.out.substr(at, next - at));
    at = next + 2;
  }
  ASSERT_EQ(lines.size(), expected.size());

  std::vector<std::set<std::string>> siblings(8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Figures& f = expected[i];
    const std::string& line = lines[i];
    SCOPED_TRACE("line " + std::to_string(i) + ": \"" + line + "\"");
    const std::size_t indent = 3 * f.depth;
    ASSERT_GT(line.size(), indent + 20);
    EXPECT_EQ(line.find_first_not_of(' '), indent);
    std::string name = line.substr(indent, 20);
    name.erase(name.find_last_not_of(' ') + 1);
    EXPECT_LE(name.size(), 12u);
    if (f.depth > 0) {
      EXPECT_EQ(name.find(' '), std::string::npos);
    }
    if (f.dosName) {
      EXPECT_EQ(name, *f.dosName);
    }
    // Two directories of one parent never show the same name.
    for (std::size_t d = f.depth + 1; d < siblings.size(); ++d) siblings[d].clear();
    EXPECT_TRUE(siblings[f.depth].insert(name).second) << name << " shown twice";
    EXPECT_EQ(Row(f.depth, name, f.files, f.bytes), line + "\r\n");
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
    std::string name;  // below LEVEL08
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
  for (const std::string target :
       {"keen:", ":", "C::", "C:\\GAMES:", "games\\keen:", "GAMES\\:", "c:games:",
        "C:\\GAMES\\KE:EN", "games\\ke\"en", "ga+mes", "games,", ";", "<games>", "=", "[games]",
        "games|keen", "games\\keen\x01", "games\tkeen", "a+b", "C:\\A+B\\"}) {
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{""}, {"", "work"}, {"", "c:"}}) {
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

// ---------------------------------------------------------------------------
// The stack guard at every limit

// The guard counts the whole stack mapping, with what lies above main (the
// environment, a random gap): at every limit a tree too deep ends with
// runtime error 202, every run, after the lines of the levels it reached,
// never with a crash.
TEST(DeepTrees, EveryStackLimitEndsInRuntimeError202) {
  const DeepChain chain(5000);
  // AddressSanitizer's larger frames, and ThreadSanitizer's interceptors
  // (sscanf's, reading the mount table), need more than 24 KiB to set up.
  constexpr rlim_t kSmallest = kAddressSanitizer || kThreadSanitizer ? 48 << 10 : 24 << 10;
  // True when out is the head and whole rows of the levels from the root
  // down, each level holding one file of its depth in bytes.
  const auto isChainListedSoFar = [](const std::string& out) {
    const std::string head = Head("drive C:");
    if (!out.starts_with(head)) return false;
    char name[16];
    std::size_t at = head.size();
    for (int level = 0; at < out.size(); ++level) {
      std::snprintf(name, sizeof name, "LVL%05d", level);
      const std::string row = level == 0 ? Row(0, "Root Dir", 0, 0)
                                         : Row(static_cast<std::size_t>(level), name, 1, level);
      if (out.compare(at, row.size(), row) != 0) return false;
      at += row.size();
    }
    return true;
  };
  struct Case {
    rlim_t limit;
    std::size_t environment;  // bytes of one more variable
    int runs;                 // many where the room is least: the stack's top lies at random
  };
  for (const Case& c : {Case{kSmallest, 0, 20}, Case{kSmallest, 4 << 10, 15}, Case{64 << 10, 0, 5},
                        Case{256 << 10, 0, 5}, Case{1 << 20, 0, 5}, Case{192 << 10, 112 << 10, 5}}) {
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE("stack limit " + std::to_string(c.limit >> 10) + " KiB, environment " +
                   std::to_string(c.environment >> 10) + " KiB, run " + std::to_string(run));
      Launch launch;
      launch.env = {DriveVar('C', chain.Folder().Path())};
      if (c.environment > 0) launch.env.push_back("PAD=" + std::string(c.environment, 'x'));
      launch.args = {"c:"};
      launch.stackLimit = c.limit;
      const Outcome r = RunQuennet(launch);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 202);
      EXPECT_EQ(r.err, "Runtime error 202 at 0003:0016.\r\n");
      EXPECT_TRUE(isChainListedSoFar(r.out)) << r.out.substr(0, 300);
    }
  }
}

// ---------------------------------------------------------------------------
// SIGINT ignored from the start

TEST_F(WideDrive, ASigintIgnoredFromTheStartStaysIgnored) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  const std::size_t freeLine = whole.out.rfind("Free on drive ");
  ASSERT_NE(freeLine, std::string::npos);

  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;  // the run waits on the pipe until the signal has come
  launch.interruptIgnored = true;
  Child child(launch);
  const std::string first = child.ReadSomeOutput();
  ASSERT_FALSE(first.empty());
  child.Signal(SIGINT);
  ExpectBodyAndFreeLine(child.Finish(first), whole.out.substr(0, freeLine), 'C');
}

// ---------------------------------------------------------------------------
// Read-ahead threads

// The listing of launch with QUENNET_THREADS=threads (0: the default), but
// its free-space line, which another process may change between runs.
Outcome WithThreads(Launch launch, int threads) {
  if (threads > 0) launch.env.push_back("QUENNET_THREADS=" + std::to_string(threads));
  Outcome r = RunQuennet(launch);
  const std::size_t freeLine = r.out.rfind("Free on drive ");
  if (freeLine != std::string::npos) r.out.erase(freeLine);
  return r;
}

// Whatever the number of threads, the same bytes and the same status: on
// a generated tree, a deep chain under a low descriptor limit, one wide
// folder, and a tree with an unreadable folder in it.
TEST(ReadAhead, ListsTheSameBytesWithAnyNumberOfThreads) {
  TempFolder generated;
  std::mt19937 rng(2026);
  int dirsLeft = 400;
  int serial = 0;
  while (dirsLeft > 0) Generate(generated.Path(), 0, rng, dirsLeft, serial);
  const DeepChain chain(600);
  TempFolder wide;
  for (int i = 0; i < 3000; ++i) wide.MakeFile("file" + std::to_string(i * 7919 % 3001) + ".dat", i);
  wide.MakeFolder("sub/inner");
  TempFolder locked;
  locked.MakeFolder("a/b");
  locked.MakeFolder("m/no/deeper");
  locked.MakeFolder("z");
  locked.MakeFile("z/f", 5);
  ::chmod(locked.Path().c_str(), 0755);
  ::chmod((locked / "m/no").c_str(), 0);

  struct Case {
    const char* tree;
    std::string folder;
    rlim_t fileLimit;
    bool unprivileged;
    int status;
  };
  for (const Case& c : {Case{"generated", generated.Path(), 0, false, 0},
                        Case{"deep chain", chain.Folder().Path(), 24, false, 0},
                        Case{"wide folder", wide.Path(), 0, false, 0},
                        Case{"unreadable folder", locked.Path(), 0, true, 1}}) {
    SCOPED_TRACE(c.tree);
    Launch launch;
    launch.env = {DriveVar('C', c.folder)};
    launch.args = {"c:"};
    launch.fileLimit = c.fileLimit;
    launch.unprivileged = c.unprivileged;
    const Outcome one = WithThreads(launch, 1);
    ASSERT_EQ(one.status, c.status) << one.err;
    ASSERT_TRUE(one.out.starts_with(Head("drive C:")));
    for (int threads : {2, 3, 8, 16}) {
      const Outcome many = WithThreads(launch, threads);
      EXPECT_EQ(many.status, one.status) << threads;
      EXPECT_EQ(many.err, one.err) << threads;
      EXPECT_EQ(many.out, one.out) << threads;
    }
  }
  ::chmod((locked / "m/no").c_str(), 0755);
}

// A path 19 folders deep with a fan of four at every level (one going on,
// three with two levels of two below them), five small files in each:
// while the walk is deep down, the workers have many folders to read
// beside it, and each holds what it opens.
void MakeFannedPath(const TempFolder& t, const std::string& path, int level) {
  const auto folder = [&](const std::string& at) {
    t.MakeFolder(at);
    for (int k = 0; k < 5; ++k) t.MakeFile(at + "/f" + std::to_string(k) + ".txt", k + 1);
  };
  const std::function<void(const std::string&, int)> side = [&](const std::string& at, int below) {
    folder(at);
    for (int j = 0; below > 0 && j < 2; ++j) side(at + "/s" + std::to_string(j), below - 1);
  };
  folder(path);
  if (level == 19) return;
  for (int j = 0; j < 4; ++j) {
    const std::string at = path + "/d" + std::to_string(j);
    if (j == 1) {
      MakeFannedPath(t, at, level + 1);
    } else {
      side(at, 2);
    }
  }
}

// Under any descriptor limit, the same bytes and status with any number
// of threads as with one: the workers leave the walk the descriptors it
// needs, and a folder a worker could not open is the walk's to read.
TEST(ReadAhead, ListsTheSameBytesUnderAnyDescriptorLimit) {
  TempFolder t;
  MakeFannedPath(t, "top", 0);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  for (const rlim_t fileLimit : {16, 24, 32, 48, 64, 96, 128}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(fileLimit));
    launch.fileLimit = fileLimit;
    const Outcome one = WithThreads(launch, 1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_TRUE(one.out.ends_with("\r\nTotal bytes used 6285.\r\n")) << one.out;
    for (int threads : {2, 4, 8, 16, 0}) {  // 0: the default
      for (int run = 0; run < 3; ++run) {
        const Outcome many = WithThreads(launch, threads);
        EXPECT_EQ(many.status, one.status) << threads << " threads, run " << run;
        EXPECT_EQ(many.err, one.err) << threads << " threads, run " << run;
        EXPECT_EQ(many.out, one.out) << threads << " threads, run " << run;
      }
    }
  }
}

// Workers' stacks are of their own size, whatever the stack limit: under
// one of 2 GiB, sixteen threads do not each reserve it (which the address
// space limit would refuse), and the listing is the one thread's.
TEST(ReadAhead, WorkersStacksAreTheirOwnWhateverTheStackLimit) {
  TempFolder t;
  MakeFannedPath(t, "top", 0);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  const Outcome one = WithThreads(launch, 1);
  ASSERT_EQ(one.status, 0) << one.err;
  // The sanitizers reserve far more address space than any limit here.
  if constexpr (!kAddressSanitizer && !kThreadSanitizer) {
    launch.stackLimit = rlim_t{2} << 30;
    launch.memoryLimit = rlim_t{4} << 30;
    const Outcome many = WithThreads(launch, 16);
    EXPECT_EQ(many.signal, 0);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
  }
}

// A folder too large for the memory the run may take ends the run with
// "Not enough memory" and status 1 at any thread count, never an abort,
// whether a worker or the walk runs out while reading it.
TEST(ReadAhead, AFolderTooLargeForTheMemoryLeftEndsWithAMessage) {
  TempFolder t;
  const std::string padding(200, 'x');
  t.MakeFolder("big");
  for (int i = 0; i < 60000; ++i) t.MakeFile("big/f" + std::to_string(i) + padding);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  // The sanitizers reserve far more address space than the limit here.
  if constexpr (!kAddressSanitizer && !kThreadSanitizer) launch.memoryLimit = rlim_t{32} << 20;
  for (int threads : {1, 4, 16}) {
    const Outcome r = WithThreads(launch, threads);
    EXPECT_EQ(r.signal, 0) << threads;
    if (launch.memoryLimit == 0) {
      EXPECT_EQ(r.status, 0) << threads;  // no limit to run out of
      continue;
    }
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.err, "Not enough memory\r\n") << threads;
  }
}

// Folders that come and go while the workers read ahead: every run lists
// the whole tree. A folder that went between its parent's reading and its
// own ends the run with "Path not found", as it does with one thread.
TEST(ReadAhead, FoldersChangingUnderneathNeverBreakTheListing) {
  TempFolder t;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 10; ++j) {
      const std::string folder = "d" + std::to_string(i) + "/e" + std::to_string(j);
      t.MakeFolder(folder);
      t.MakeFile(folder + "/f", j);
    }
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      const std::string folder = t / ("d" + std::to_string(round % 40) + "/new");
      std::filesystem::create_directories(folder);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  });
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  for (int run = 0; run < 20; ++run) {
    const Outcome r = WithThreads(launch, 8);
    EXPECT_TRUE((r.status == 0 && r.err.empty()) || (r.status == 1 && r.err == "Path not found\r\n"))
        << run << ": " << r.status << " " << r.err;
    EXPECT_TRUE(r.out.starts_with(Head("drive C:") + Row(0, "Root Dir", 0, 0))) << run;
    EXPECT_TRUE(r.out.ends_with("\r\nTotal bytes used 1800.\r\n")) << run;
  }
  done = true;
  churn.join();
}

TEST(ReadAhead, AThreadCountThatIsNoWholeNumberInRangeIsRefused) {
  TempFolder t;
  for (const char* value : {"0", "65", "-1", "4x", " 4", "1.5", "99999999999", "abc"}) {
    SCOPED_TRACE(value);
    Launch launch;
    launch.env = {DriveVar('C', t.Path()), std::string("QUENNET_THREADS=") + value};
    launch.args = {"c:"};
    ExpectRefusal(RunQuennet(launch), "QUENNET_THREADS must be a whole number from 1 to 64");
  }
  for (const char* value : {"1", "64", ""}) {
    SCOPED_TRACE(value);
    Launch launch;
    launch.env = {DriveVar('C', t.Path()), std::string("QUENNET_THREADS=") + value};
    launch.args = {"c:"};
    EXPECT_EQ(RunQuennet(launch).status, 0);
  }
}

}  // namespace
