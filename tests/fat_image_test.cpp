// The built quennet run on FAT images made here with dosfstools and mtools:
// one tree on each FAT type as mtools' own mdir reads it, names as stored,
// image drives beside host folders, and the image only ever read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/fat_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::At;
using quennet::testing::Dir;
using quennet::testing::DriveContents;
using quennet::testing::DriveVar;
using quennet::testing::EntryCluster;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectRefusal;
using quennet::testing::FatKind;
using quennet::testing::Filler;
using quennet::testing::FindEntry;
using quennet::testing::Head;
using quennet::testing::kNotAccessible;
using quennet::testing::kPrimaryStart;
using quennet::testing::kSector;
using quennet::testing::Listing;
using quennet::testing::LogicalOffset;
using quennet::testing::MakeDisk;
using quennet::testing::MakeStandardTree;
using quennet::testing::Outcome;
using quennet::testing::ReadWhole;
using quennet::testing::ReadWithMdir;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::Volume;
using quennet::testing::WriteBytes;

// ---------------------------------------------------------------------------
// One tree on each FAT type

class StandardTree : public ::testing::TestWithParam<FatKind> {};

TEST_P(StandardTree, ListsWhatMdirReads) {
  TempFolder t;
  const std::string image = t / "disk.img";
  MakeStandardTree(t, image, GetParam());
  const DriveContents mdir = ReadWithMdir(image);

  // The image is what the cases below are about.
  const Volume volume = Volume::Of(image);
  ASSERT_EQ(volume.fatBits, GetParam().bits);
  const std::uint32_t manyCluster = EntryCluster(image, FindEntry(image, "MANY       ", 0x10));
  const std::vector<std::uint32_t> many = volume.Chain(manyCluster);
  ASSERT_GE(many.size(), 2u);
  bool fragmented = false;
  for (std::size_t i = 1; i < many.size(); ++i) fragmented |= many[i] != many[i - 1] + 1;
  ASSERT_TRUE(fragmented);
  if (GetParam().bits == 32) {
    ASSERT_GE(volume.Chain(volume.rootCluster).size(), 2u);
    ASSERT_GT(EntryCluster(image, FindEntry(image, "DOS        ", 0x10)), 0xFFFFu);
  }
  // mdir showed the hidden and system files, not the label or what was deleted.
  ASSERT_EQ(mdir.root.files, GetParam().bits == 32 ? 9 : 8);
  ASSERT_EQ(At(mdir.root, {"MANY"}).files, 70);
  ASSERT_EQ(At(mdir.root, {"DOS"}).files, 2);

  const std::vector<std::string> env{DriveVar('A', image)};
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::vector<std::string> path;
    std::string topName;
  };
  const std::vector<Case> cases = {
      {{"a:"}, "drive A:", {}, "Root Dir"},
      // No argument: the current drive, the image, from its root.
      {{}, "drive A:", {}, "Root Dir"},
      {{"A:\\"}, "directory A:\\", {}, "A:\\"},
      {{"A:\\DOS\\UTIL"}, "directory A:\\DOS\\UTIL", {"DOS", "UTIL"}, "UTIL"},
      // Drive-relative: an image drive's current directory is its root.
      {{"a:dos"}, "directory A:\\DOS", {"DOS"}, "DOS"},
      {{"a:dos\\util\\deep\\l1\\l2"},
       "directory A:\\DOS\\UTIL\\DEEP\\L1\\L2",
       {"DOS", "UTIL", "DEEP", "L1", "L2"},
       "L2"},
      {{"a:\\progra~1"}, "directory A:\\PROGRA~1", {"PROGRA~1"}, "PROGRA~1"},
      {{"A:\\HIDDIR"}, "directory A:\\HIDDIR", {"HIDDIR"}, "HIDDIR"},
      {{"A:MANY"}, "directory A:\\MANY", {"MANY"}, "MANY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    ExpectListed(RunQuennet(c.args, env), Listing(At(mdir.root, c.path), c.topName, c.target, 'A', mdir.freeBytes));
  }
  // DOS knows the 8.3 names only; files and deleted directories are no targets.
  for (const char* target : {"A:\\Program Files", "A:\\COMMAND.COM", "A:\\OLDDIR", "a:nothing"}) {
    SCOPED_TRACE(target);
    ExpectRefusal(RunQuennet({target}, env), "Path not found");
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, StandardTree,
                         ::testing::Values(FatKind{12, 1440, 1, false}, FatKind{16, 8192, 2, true},
                                           FatKind{32, 40960, 1, false}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

// ---------------------------------------------------------------------------
// Names as stored

// Bytes mdir would show in its own character set: written out by hand.
TEST(ImageNames, ShowStoredBytesAndStopAtTheEndMarker) {
  TempFolder t;
  const std::string image = t / "names.img";
  Tool({"mkfs.fat", "-C", "-n", "NAMES", image, "1440"});
  Filler f(t, image);
  f.Copy(11, "::XFILE.TXT");
  f.Dirs({"::XDIR", "::HIGHDIR", "::NAME.EXT", "::ENDS"});
  f.Copy(4, "::XDIR/INSIDE.TXT");
  f.CopyMany("::ENDS", "E", 20, 1);
  f.Copy(3, "::STOP.TXT");
  f.Copy(5, "::AFTER.TXT");
  f.Dirs({"::AFTERDIR"});
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;

  // 0x05 in the first byte stands for 0xE5, for a file as for a directory.
  WriteBytes(image, FindEntry(image, "XFILE   TXT", 0x20), "\x05");
  WriteBytes(image, FindEntry(image, "XDIR       ", 0x10), "\x05");
  WriteBytes(image, FindEntry(image, "HIGHDIR    ", 0x10), "\x80\x9A\xA5\xE1    \x99  ");
  // A first byte 0 ends the directory, whatever follows it: in the fixed
  // root, and in ENDS before the second of its two clusters.
  WriteBytes(image, FindEntry(image, "STOP    TXT", 0x20), std::string(1, '\0'));
  const std::uint64_t ends = FindEntry(image, "ENDS       ", 0x10);
  ASSERT_EQ(Volume::Of(image).Chain(EntryCluster(image, ends)).size(), 2u);
  WriteBytes(image, FindEntry(image, "E005    DAT", 0x20), std::string(1, '\0'));

  const std::string e5dir = std::string(1, '\xE5') + "DIR";
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 11) + Row(1, e5dir, 1, 4) +
                               Row(1, "\x80\x9A\xA5\xE1.\x99", 0, 0) + Row(1, "NAME.EXT", 0, 0) +
                               Row(1, "ENDS", 4, 10) + Tail(25, 'A', freeBytes);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}), expected);
  ExpectListed(RunQuennet({"A:\\" + e5dir}, {DriveVar('A', image)}),
               Head("directory A:\\" + e5dir) + Row(0, e5dir, 1, 4) + Tail(4, 'A', freeBytes));
}

// Carriage returns, line feeds, escape sequences and DEL in stored names
// reach the listing as "_"; bytes from 0x80 up stay as stored. A folder so
// named is searched like any other.
TEST(ImageNames, ShowControlBytesAsUnderscores) {
  TempFolder t;
  const std::string image = t / "ctrl.img";
  Tool({"mkfs.fat", "-C", "-n", "CTRL", image, "1440"});
  Filler f(t, image);
  f.Dirs({"::EVILDIR", "::EVILDIR/INNER", "::OKDIR"});
  f.Copy(6, "::EVILDIR/INNER/A.TXT");
  f.Copy(9, "::EVIL.TXT");
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;
  WriteBytes(image, FindEntry(image, "EVILDIR    ", 0x10),
             std::string("\r\nX\x1b"
                         "COK\x7f",
                         8) +
                 "\x82  ");
  WriteBytes(image, FindEntry(image, "INNER      ", 0x10), std::string("IN\nER   ", 8));
  WriteBytes(image, FindEntry(image, "EVIL    TXT", 0x20), std::string("\x1b]0;T\x07  ", 8));

  const std::string evil = "__X_COK_.\x82";
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 9) + Row(1, evil, 0, 0) +
                               Row(2, "IN_ER", 1, 6) + Row(1, "OKDIR", 0, 0) + Tail(15, 'A', freeBytes);
  const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
  ExpectListed(r, expected);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  ExpectListed(RunQuennet({"A:\\" + evil + "\\IN_ER"}, {DriveVar('A', image)}),
               Head("directory A:\\" + evil + "\\IN_ER") + Row(0, "IN_ER", 1, 6) + Tail(6, 'A', freeBytes));
}

// A directory whose stored name begins with "." is listed with its whole
// tree: only the "." and ".." entries themselves are passed over.
TEST(ImageNames, ListADirectoryWhoseNameBeginsWithADot) {
  TempFolder t;
  const std::string image = t / "dots.img";
  Tool({"mkfs.fat", "-C", "-n", "DOTS", image, "1440"});
  Filler f(t, image);
  f.Dirs({"::XCFG", "::XCFG/XSUB", "::AFTER"});
  f.Copy(21, "::XCFG/ONE.INI");
  f.Copy(4, "::XCFG/XSUB/TWO.INI");
  f.Copy(1, "::AFTER/A.TXT");
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;
  WriteBytes(image, FindEntry(image, "XCFG       ", 0x10), ".");
  WriteBytes(image, FindEntry(image, "XSUB       ", 0x10), "..");
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}), Head("drive A:") + Row(0, "Root Dir", 0, 0) +
                                                               Row(1, ".CFG", 1, 21) + Row(2, "..UB", 1, 4) +
                                                               Row(1, "AFTER", 1, 1) + Tail(26, 'A', freeBytes));
}

// ---------------------------------------------------------------------------
// Image drives beside host-folder drives

TEST(MixedDrives, HostFolderAndImageInOneRun) {
  TempFolder t;
  t.MakeFolder("c/WORK");
  t.MakeFile("c/HELLO.TXT", 5);
  t.MakeFile("c/WORK/NOTE.TXT", 3);
  const std::string image = t / "floppy.img";
  Tool({"mkfs.fat", "-C", image, "1440"});
  Filler f(t, image);
  f.Dirs({"::DOS"});
  f.Copy(100, "::DOS/FORMAT.COM");
  f.Copy(20, "::CONFIG.SYS");
  const DriveContents a = ReadWithMdir(image);

  const std::vector<std::string> env{DriveVar('A', image), DriveVar('C', t / "c")};
  const std::string cwd = t / "c/WORK";
  ExpectListed(RunQuennet({"a:"}, env, cwd), Listing(a.root, "Root Dir", "drive A:", 'A', a.freeBytes));
  ExpectListed(RunQuennet({"a:dos"}, env, cwd),
               Listing(At(a.root, {"DOS"}), "DOS", "directory A:\\DOS", 'A', a.freeBytes));

  // The working directory makes C the current drive: no argument lists it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"c:"}, {}}) {
    SCOPED_TRACE(args.empty() ? "(no argument)" : args[0]);
    const Outcome r = RunQuennet(args, env, cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string body =
        Head("drive C:") + Row(0, "Root Dir", 1, 5) + Row(1, "WORK", 1, 3) + "\r\nTotal bytes used 8.\r\n";
    ASSERT_TRUE(r.out.starts_with(body)) << r.out;
    const std::regex freeLine("Free on drive C: [0-9]+ bytes\\.\r\n");
    EXPECT_TRUE(std::regex_match(r.out.substr(body.size()), freeLine)) << r.out;
  }
}

// ---------------------------------------------------------------------------
// The image is only read

TEST(ImageFile, IsNeverWritten) {
  TempFolder t;
  const std::string image = t / "disk.img";
  MakeStandardTree(t, image, {12, 1440, 1, false});
  const std::string disk = t / "hd.img";
  MakeDisk(t, disk, 0x06);
  const DriveContents a = ReadWithMdir(image);
  const DriveContents b = ReadWithMdir(disk + "@@" + std::to_string(LogicalOffset(0)));
  const DriveContents d = ReadWithMdir(disk + "@@" + std::to_string(kPrimaryStart * kSector));
  // A broken directory too: nothing may be mended. MANY's chain comes
  // round to its start after two clusters of 16 entries, so the walk meets
  // the loop before the end of the directory: ".", ".." and 30 files of 3
  // to 90 bytes are read.
  const Volume volume = Volume::Of(image);
  ASSERT_EQ(volume.bytesPerSector * volume.sectorsPerCluster, 512u);
  const std::uint32_t many = EntryCluster(image, FindEntry(image, "MANY       ", 0x10));
  const std::vector<std::uint32_t> manyChain = volume.Chain(many);
  ASSERT_GE(manyChain.size(), 3u);
  volume.SetFat(manyChain[1], many);
  Dir cut = a.root;
  for (Dir& child : cut.children) {
    if (child.name == "MANY") child = {"MANY", 30, 1395, {}};
  }
  ASSERT_EQ(At(cut, {"MANY"}).files, 30);

  struct Snapshot {
    std::string bytes;
    timespec mtime, ctime;
  };
  const auto take = [](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return Snapshot{ReadWhole(path), st.st_mtim, st.st_ctim};
  };
  const Snapshot imageBefore = take(image), diskBefore = take(disk);
  const std::vector<std::string> env{DriveVar('A', image), DriveVar('B', disk + ":5"), DriveVar('D', disk)};
  struct Case {
    std::string target;
    std::string listing;
    int status;  // 1: the listing ends with the broken chain's message
  };
  const std::vector<Case> cases = {
      {"a:", Listing(cut, "Root Dir", "drive A:", 'A', a.freeBytes), 1},
      {"A:\\DOS\\UTIL", Listing(At(a.root, {"DOS", "UTIL"}), "UTIL", "directory A:\\DOS\\UTIL", 'A', a.freeBytes), 0},
      {"b:", Listing(b.root, "Root Dir", "drive B:", 'B', b.freeBytes), 0},
      {"d:", Listing(d.root, "Root Dir", "drive D:", 'D', d.freeBytes), 0},
      {"D:\\GAMES", Listing(At(d.root, {"GAMES"}), "GAMES", "directory D:\\GAMES", 'D', d.freeBytes), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome r = RunQuennet({c.target}, env);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : std::string(kNotAccessible) + "\r\n");
    EXPECT_EQ(r.out, c.listing);
  }
  for (const auto& [path, before] : {std::pair{image, imageBefore}, std::pair{disk, diskBefore}}) {
    SCOPED_TRACE(path);
    const Snapshot after = take(path);
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(after.ctime.tv_sec, before.ctime.tv_sec);
    EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);
  }
}

}  // namespace
