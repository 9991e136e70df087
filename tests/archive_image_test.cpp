// The built quennet run on archives made here by zip, 7z, lha and tar
// (plain, gzip, bzip2, xz; ustar and the older v7 form): an archive of
// folders lists as the folders, an archive of one image as the image,
// "ARCHIVE::ENTRY" names one image.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/image_opening.h"
#include "drives/dos_status.h"
#include "formats/archive/archive.h"
#include "formats/archive/seven_zip_layout.h"
#include "media/byte_order.h"
#include "media/crc32.h"
#include "media/memory_budget.h"
#include "support/cd_images.h"
#include "support/child_process.h"
#include "support/container_images.h"
#include "support/expected_listing.h"
#include "support/image_tools.h"
#include "support/rar_writer.h"
#include "support/string_source.h"
#include "support/tar_writer.h"
#include "support/test_support.h"

namespace {

using quennet::ContainerLimits;
using quennet::ImageDescription;
using quennet::OpenImageDrive;
using quennet::Opening;
using quennet::testing::CueSheetFor;
using quennet::testing::DriveVar;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::Head;
using quennet::testing::Le;
using quennet::testing::Outcome;
using quennet::testing::Rar4Archive;
using quennet::testing::Rar5Archive;
using quennet::testing::RarItem;
using quennet::testing::RawSectorsOf;
using quennet::testing::ReadWhole;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TarArchive;
using quennet::testing::TarHeader;
using quennet::testing::TarItem;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::Truncate;
using quennet::testing::WriteBytes;

// Runs command in folder.
void In(const std::string& folder, const std::string& command) {
  Tool({"sh", "-c", "cd '" + folder + "' && " + command});
}

// The archive kinds, each made by its own tool from the folder src holds,
// entries in the order names gives them.
struct Maker {
  const char* file;
  const char* kind;  // as --drives names it
  std::string command;
};
std::vector<Maker> Makers(const std::string& names) {
  return {
      {"a.zip", "zip", "zip -q -D ../a.zip " + names},
      {"a.dosz", "zip", "zip -q -D -0 ../a.dosz " + names},
      {"a.7z", "7z", "7z a -bd -bso0 ../a.7z " + names},
      {"a.lzh", "LHA", "lha aq ../a.lzh " + names + " >/dev/null"},
      {"a.tar", "tar", "tar cf ../a.tar --no-recursion " + names},
      {"a.tgz", "tar.gz", "tar czf ../a.tgz --no-recursion " + names},
      {"a.tbz", "tar.bz2", "tar cjf ../a.tbz --no-recursion " + names},
      {"a.txz", "tar.xz", "tar cJf ../a.txz --no-recursion " + names},
      {"a7.tar", "tar", "tar --format=v7 -cf ../a7.tar --no-recursion " + names},
      {"a7.tgz", "tar.gz", "tar --format=v7 -czf ../a7.tgz --no-recursion " + names},
      {"a7.tbz", "tar.bz2", "tar --format=v7 -cjf ../a7.tbz --no-recursion " + names},
      {"a7.txz", "tar.xz", "tar --format=v7 -cJf ../a7.txz --no-recursion " + names},
  };
}

TEST(ArchiveImage, AnArchiveOfFoldersListsAsTheFolders) {
  TempFolder t;
  t.MakeFolder("src/GAME/DATA/Long Folder Name");
  WriteBytes(t / "src/README.TXT", 0, "read me now\n");
  WriteBytes(t / "src/GAME/KEEN4.EXE", 0, std::string(1000, 'k'));
  WriteBytes(t / "src/GAME/longfilename.dat", 0, std::string(70'000, 'd'));
  WriteBytes(t / "src/GAME/DATA/LEVEL1.CK4", 0, std::string(300, 'l'));
  WriteBytes(t / "src/GAME/DATA/Long Folder Name/x.txt", 0, "12345");
  const std::string names =
      "README.TXT GAME/KEEN4.EXE GAME/longfilename.dat GAME/DATA/LEVEL1.CK4 'GAME/DATA/Long Folder Name/x.txt'";
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 12) + Row(1, "GAME", 2, 71'000) +
                               Row(2, "DATA", 1, 300) + Row(3, "LONGFO~1", 1, 5) + Tail(71'317, 'A', 0);
  for (const Maker& m : Makers(names)) {
    SCOPED_TRACE(m.file);
    In(t / "src", m.command);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / m.file)}), expected);
    // Tools that record folder entries for the paths given add none here.
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / m.file)});
    EXPECT_EQ(report.out, "A: archive " + (t / m.file) + ", " + m.kind + ", 5 entries\r\n");
    EXPECT_EQ(report.status, 0);
  }
  // A folder below the root is a target as on any drive.
  In(t / "src", "zip -q -r ../all.zip .");
  ExpectListed(
      RunQuennet({"a:\\game\\data"}, {DriveVar('A', t / "all.zip")}),
      Head("directory A:\\GAME\\DATA") + Row(0, "DATA", 1, 300) + Row(1, "LONGFO~1", 1, 5) + Tail(305, 'A', 0));
}

std::string MakeVolume(const TempFolder& t, const std::string& name);

// No Debian tool writes RAR: the test's own writer stores the entries.
TEST(ArchiveImage, RarArchivesOfFoldersAndOfAnImage) {
  TempFolder t;
  const std::vector<RarItem> items = {
      {"README.TXT", "read me now\n"},
      {"GAME", "", true},
      {"GAME/KEEN4.EXE", std::string(1000, 'k')},
      {"GAME/longfilename.dat", std::string(70'000, 'd')},
      {"GAME/DATA/LEVEL1.CK4", std::string(300, 'l')},
      {"GAME/DATA/Long Folder Name/x.txt", "12345"},
  };
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 12) + Row(1, "GAME", 2, 71'000) +
                               Row(2, "DATA", 1, 300) + Row(3, "LONGFO~1", 1, 5) + Tail(71'317, 'A', 0);
  WriteBytes(t / "a4.rar", 0, Rar4Archive(items));
  WriteBytes(t / "a5.rar", 0, Rar5Archive(items));
  for (const char* file : {"a4.rar", "a5.rar"}) {
    SCOPED_TRACE(file);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / file)}), expected);
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('A', t / file)}).out,
              "A: archive " + (t / file) + ", RAR " + file[1] + ", 6 entries\r\n");
  }
  const std::string image = MakeVolume(t, "disk.img");
  const Outcome raw = RunQuennet({"a:"}, {DriveVar('A', image)});
  ASSERT_EQ(raw.status, 0);
  WriteBytes(t / "disk4.rar", 0, Rar4Archive({{"DISKS", "", true}, {"DISKS/DISK.IMG", ReadWhole(image)}}));
  WriteBytes(t / "disk5.rar", 0, Rar5Archive({{"DISKS/DISK.IMG", ReadWhole(image)}}));
  for (const char* file : {"disk4.rar", "disk5.rar"}) {
    SCOPED_TRACE(file);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / file)}), raw.out);
  }
}

// A FAT16 volume of 8 MiB with a few folders and files.
std::string MakeVolume(const TempFolder& t, const std::string& name) {
  const std::string image = t / name;
  Tool({"mkfs.fat", "-C", "-F", "16", "-s", "1", "-n", "BOXED", image, "8192"});
  WriteBytes(t / "data.bin", 0, std::string(70'000, 'q'));
  Tool({"mmd", "-i", image, "::GAMES", "::GAMES/KEEN"});
  Tool({"mcopy", "-i", image, t / "data.bin", "::GAMES/KEEN/KEEN.DAT"});
  return image;
}

TEST(ArchiveImage, AnArchiveOfOneImageListsAsTheImage) {
  TempFolder t;
  t.MakeFolder("src/disks");
  MakeVolume(t, "src/disks/disk.img");
  WriteBytes(t / "src/FILE_ID.DIZ", 0, "a game\n");
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', t / "src/disks/disk.img")});
  ASSERT_EQ(expected.status, 0);
  ASSERT_NE(expected.out.find(Row(2, "KEEN", 1, 70'000)), std::string::npos) << expected.out;
  for (const Maker& m : Makers("FILE_ID.DIZ disks/disk.img")) {
    SCOPED_TRACE(m.file);
    In(t / "src", m.command);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / m.file)}), expected.out);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / m.file)});
    EXPECT_EQ(report.out,
              "A: image " + (t / m.file) + ", " + m.kind + " archive (disks/disk.img), FAT16 file system\r\n");
  }
  // With a second file that is neither a note nor the image, it is the archive's own tree.
  WriteBytes(t / "src/GAME.EXE", 0, "MZ");
  In(t / "src", "zip -q -D ../mixed.zip GAME.EXE disks/disk.img");
  ExpectListed(
      RunQuennet({"a:"}, {DriveVar('A', t / "mixed.zip")}),
      Head("drive A:") + Row(0, "Root Dir", 1, 2) + Row(1, "DISKS", 1, 8192 * 1024) + Tail(2 + 8192 * 1024, 'A', 0));
  // ... whose image is there by name, and a partition of it with ":N".
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "mixed.zip::disks/disk.img")}), expected.out);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "mixed.zip::DISKS\\DISK.IMG")}), expected.out);
  ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', t / "mixed.zip::disks/disk.img:1")}));
  EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('A', t / "mixed.zip::disks/none.img")}).out,
            "A: cannot be used: the archive holds no file disks/none.img (image " + (t / "mixed.zip::disks/none.img") +
                ", zip archive)\r\n");
  EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('A', t / "mixed.zip:1")}).out,
            "A: cannot be used: an archive's own tree has no partitions (archive " + (t / "mixed.zip") +
                ", zip, 2 entries)\r\n");
}

TEST(ArchiveImage, APartitionOfAHardDiskInAnArchive) {
  TempFolder t;
  const std::string disk = t / "src/HD.IMG";
  t.MakeFolder("src");
  WriteBytes(disk, 0, "");
  Truncate(disk, (2048 + 16384) * 512);
  std::string entry = std::string(4, '\0') + "\x06" + std::string(3, '\0') + Le(2048, 4) + Le(16384, 4);
  WriteBytes(disk, 446, entry);
  WriteBytes(disk, 510, "\x55\xAA");
  Tool({"mkfs.fat", "-F", "16", "-s", "1", "--offset", "2048", "-n", "PART", disk, "8192"});
  Tool({"mmd", "-i", disk + "@@1M", "::INSIDE"});
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', disk + ":1")});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_NE(expected.out.find("INSIDE"), std::string::npos);
  WriteBytes(t / "src/GAME.BAT", 0, "@echo off\r\n");
  In(t / "src", "zip -q ../hd.zip GAME.BAT HD.IMG && zip -q ../one.zip HD.IMG");
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "hd.zip::HD.IMG:1")}), expected.out);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "one.zip:1")}), expected.out);
  ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', t / "hd.zip::HD.IMG:2")}));
}

TEST(ArchiveImage, ACueSheetFindsItsTrackInTheArchive) {
  TempFolder t;
  t.MakeFolder("disc/DOCS");
  WriteBytes(t / "disc/DOCS/MANUAL.TXT", 0, std::string(4000, 'm'));
  Tool({"genisoimage", "-quiet", "-o", t / "disc.iso", t / "disc"});
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', t / "disc.iso")});
  ASSERT_EQ(expected.status, 0) << expected.err;
  t.MakeFolder("src/Game (1994)/CD");
  WriteBytes(t / "src/Game (1994)/GAME.EXE", 0, "MZ");
  WriteBytes(t / "src/Game (1994)/CD/game.bin", 0, RawSectorsOf(ReadWhole(t / "disc.iso"), 1));
  WriteBytes(t / "src/Game (1994)/CD/GAME.CUE", 0, CueSheetFor("GAME.BIN", "MODE1/2352"));
  In(t / "src", "zip -q -r ../game.zip . && 7z a -bd -bso0 ../game.7z .");
  for (const char* archive : {"game.zip", "game.7z"}) {
    SCOPED_TRACE(archive);
    const std::string value = t / archive + "::Game (1994)/CD/GAME.CUE";
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', value)}), expected.out);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', value)});
    EXPECT_EQ(report.out, "A: image " + value + ", " + (std::string(archive) == "game.zip" ? "zip" : "7z") +
                              " archive (Game (1994)/CD/GAME.CUE), cue sheet, ISO 9660 file system\r\n");
    // Without the name, the archive is the game's folder.
    const Outcome tree = RunQuennet({"a:"}, {DriveVar('A', t / archive)});
    EXPECT_NE(tree.out.find(Row(1, "GAME(1~1", 1, 2)), std::string::npos) << tree.out;
  }
  // An archive of the disc alone, an audio track beside the data: the disc.
  WriteBytes(t / "src/Game (1994)/CD/TRACK02.WAV", 0, std::string(4000, '\0'));
  In(t / "src/Game (1994)", "zip -q -r ../../cd.zip CD");
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "cd.zip")}), expected.out);
  // The track named is not there.
  In(t / "src/Game (1994)/CD", "rm game.bin TRACK02.WAV && zip -q -r ../../../lost.zip .");
  EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('A', t / "lost.zip")}).out,
            "A: cannot be used: the cue sheet's track file GAME.BIN is not in the archive (image " + (t / "lost.zip") +
                ", zip archive (GAME.CUE), cue sheet)\r\n");
}

// A zip's entries as its central directory records them: the DOS
// attributes of one made on DOS, an encrypted entry by name and size.
TEST(ArchiveImage, ZipEntriesKeepTheirDosAttributes) {
  TempFolder t;
  t.MakeFolder("src");
  WriteBytes(t / "src/IO.SYS", 0, std::string(40'000, 's'));
  WriteBytes(t / "src/SECRET.TXT", 0, std::string(1234, 'x'));
  In(t / "src", "zip -q ../a.zip IO.SYS && zip -q -P secret ../a.zip SECRET.TXT");
  std::string zip = ReadWhole(t / "a.zip");
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // IO.SYS made on DOS (host 0), read-only, hidden, system and archive.
  zip.replace(central + 5, 1, std::string(1, '\0'));
  zip.replace(central + 38, 4, Le(0x27, 4));
  WriteBytes(t / "a.zip", 0, zip);
  const auto opened = quennet::OpenArchive(quennet::testing::OpenSource(t / "a.zip"), {});
  ASSERT_NE(opened.archive, nullptr) << opened.failure.reason;
  const auto& entries = opened.archive->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.Name(0), "IO.SYS");
  EXPECT_EQ(entries[0].attributes, quennet::kReadOnly | quennet::kHidden | quennet::kSystem | quennet::kArchive);
  EXPECT_EQ(entries[0].size, 40'000u);
  EXPECT_EQ(entries.Name(1), "SECRET.TXT");
  EXPECT_TRUE(entries[1].encrypted);
  EXPECT_EQ(entries[1].attributes, 0);  // made on Unix: no DOS attributes recorded
  EXPECT_EQ(entries[1].size, 1234u);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "a.zip")}),
               Head("drive A:") + Row(0, "Root Dir", 2, 41'234) + Tail(41'234, 'A', 0));
}

// A self-extracting zip, as a DOS program with the archive after it, with
// its offsets as they were and as zip -A moves them: the archive's tree.
// Skipping a file of a solid 7z whose length is a whole number of 64 KiB
// is refused as damaged by some libarchive releases: the files before an
// image in its block are read through instead.
TEST(ArchiveImage, ASolidSevenZipOpensAnImageAfterAFileOfWhole64KiBBlocks) {
  TempFolder t;
  const std::string image = t / "DISK.IMG";
  Tool({"mkfs.fat", "-C", "-F", "12", "-n", "SOLID", image, "360"});
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', image)});
  ASSERT_EQ(expected.status, 0) << expected.err;
  In(t.Path(), "head -c 1048576 /dev/urandom >A.BIN && 7z a -bd -bso0 -ms=on solid.7z A.BIN DISK.IMG");
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "solid.7z" + "::DISK.IMG")}), expected.out);
}

TEST(ArchiveImage, ASelfExtractingZipListsAsItsArchive) {
  TempFolder t;
  t.MakeFolder("src/GAME/DATA");
  WriteBytes(t / "src/README.TXT", 0, "read me now\n");
  WriteBytes(t / "src/GAME/KEEN4.EXE", 0, std::string(1000, 'k'));
  WriteBytes(t / "src/GAME/DATA/LEVEL1.CK4", 0, std::string(300, 'l'));
  In(t / "src", "zip -q -r ../a.zip . && zip -q -r -fz ../z64.zip .");
  std::string stub = "MZ";
  for (int i = 0; i < 500; ++i) stub += static_cast<char>(i * 13);
  WriteBytes(t / "sfx.exe", 0, stub + ReadWhole(t / "a.zip"));
  WriteBytes(t / "z64.exe", 0, stub + ReadWhole(t / "z64.zip"));
  In(t.Path(), "cp sfx.exe moved.exe && zip -q -A moved.exe");
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 12) + Row(1, "GAME", 1, 1000) +
                               Row(2, "DATA", 1, 300) + Tail(1312, 'A', 0);
  for (const char* file : {"sfx.exe", "moved.exe", "z64.exe"}) {
    SCOPED_TRACE(file);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / file)}), expected);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / file)});
    EXPECT_EQ(report.out, "A: archive " + (t / file) + ", zip, 5 entries\r\n");
    EXPECT_EQ(report.status, 0);
  }
}

// A floppy archive format (ImageDisk, TeleDisk, CopyQM) is an image: a zip
// of one, a note beside it, is the floppy.
TEST(ArchiveImage, AnArchiveOfOneFloppyArchiveListsAsTheFloppy) {
  TempFolder t;
  const std::string floppy = quennet::testing::MakeFatImage(t, "floppy.img", 1440);
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', floppy)});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_NE(expected.out.find(Row(2, "KEEN", 2, 370'001)), std::string::npos) << expected.out;
  t.MakeFolder("src");
  WriteBytes(t / "src/FILE_ID.DIZ", 0, "a game\n");
  for (const auto& [name, type] : {std::pair{"DISK.IMD", "imd"}, {"DISK.TD0", "tele"}, {"DISK.CQM", "copyqm"}}) {
    SCOPED_TRACE(name);
    In(t.Path(), std::string("dsktrans -itype raw -otype ") + type + " floppy.img src/" + name + " >/dev/null 2>&1");
    In(t / "src", std::string("rm -f ../a.zip && zip -q ../a.zip FILE_ID.DIZ ") + name);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "a.zip")}), expected.out);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / "a.zip")});
    EXPECT_EQ(report.out.rfind("A: image " + (t / "a.zip") + ", zip archive (" + name + "), ", 0), 0u) << report.out;
    EXPECT_NE(report.out.find(", FAT12 file system\r\n"), std::string::npos) << report.out;
  }
}

// Forty entries each 30,000 folders deep (a tar.xz of a kilobyte) imply
// more folders than an archive may hold entries: refused, as too many entries are.
TEST(ArchiveImage, PathsThatImplyTooManyFoldersAreRefused) {
  TempFolder t;
  t.MakeFolder("src");
  std::string deep;
  for (int i = 0; i < 29'999; ++i) deep += "a/";
  In(t / "src",
     "for i in 0 1 2 3; do for j in 0 1 2 3 4 5 6 7 8 9; do : >F$i$j; done; done && "
     "tar cJf ../deep.txz --transform 's|^F\\(..\\)$|\\1/" +
         deep + "F|' F*");
  ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', t / "deep.txz")}));
  const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / "deep.txz")});
  EXPECT_EQ(report.out, "A: cannot be used: archive of more than 1000000 entries is not supported (image " +
                            (t / "deep.txz") + ", tar.xz archive)\r\n");
  EXPECT_EQ(report.status, 1);
}

// A stored image is read where it lies: a limit on memory far below its size still lists it.
TEST(ArchiveImage, AStoredImageIsReadInPlace) {
  TempFolder t;
  t.MakeFolder("src");
  MakeVolume(t, "src/disk.img");
  In(t / "src",
     "zip -q -0 ../stored.zip disk.img && zip -q ../deflated.zip disk.img && tar cf ../disk.tar disk.img && "
     "7z a -bd -bso0 ../disk.7z disk.img");
  ContainerLimits limits;
  limits.maxInflatedBytes = 64 * 1024;
  const struct {
    const char* file;
    const char* problem;
  } cases[] = {
      {"stored.zip", ""},
      {"disk.tar", ""},
      // A deflated one is decoded as the reads need it, within the limit.
      {"deflated.zip", ""},
      {"disk.7z", "7z entry larger than 64 KiB is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ImageDescription description;
    const auto drive = OpenImageDrive(t / c.file, 0, &description, limits);
    EXPECT_EQ(description.problem, c.problem);
    EXPECT_EQ(drive->Status(), *c.problem ? quennet::kUnknownMedia : quennet::kDosSuccess);
  }
}

TEST(ArchiveImage, DamagedArchivesAreRefusedWithTheirStatus) {
  TempFolder t;
  t.MakeFolder("src/DIR");
  // Bytes that do not compress, so that a compressed tar cut short still holds its first headers.
  std::uint32_t seed = 1;
  for (int i = 0; i < 40; ++i) {
    std::string bytes(500 + i, '\0');
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    WriteBytes(t / ("src/DIR/F" + std::to_string(i) + ".TXT"), 0, bytes);
  }
  In(t / "src",
     "zip -q -r ../a.zip DIR && zip -q -r -fz ../z64.zip DIR && 7z a -bd -bso0 ../a.7z DIR && "
     "tar cf ../a.tar DIR && lha aq ../a.lzh DIR >/dev/null && tar cJf ../a.txz DIR");
  const std::string zip = ReadWhole(t / "a.zip");
  const std::string z64 = ReadWhole(t / "z64.zip");
  const std::size_t central = zip.find("PK\x01\x02");
  const std::size_t z64End = z64.find("PK\x06\x06");
  const std::string tar = ReadWhole(t / "a.tar");
  // The first file's header (after the folder's) claiming more bytes than
  // the file holds, its checksum mended.
  std::string lying = tar;
  lying.replace(512 + 124, 12, std::string("77777777777\0", 12));
  lying.replace(512 + 148, 8, "        ");
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(lying[512 + i]);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%06o", sum);
  lying.replace(512 + 148, 8, std::string(octal, 6) + std::string("\0 ", 2));
  const std::string txz = ReadWhole(t / "a.txz");
  const struct {
    const char* what;
    std::string bytes;
    std::int16_t status;
    const char* problem;
    const char* layer;  // what --drives names after the image
  } cases[] = {
      {"a zip cut short", zip.substr(0, zip.size() / 2), quennet::kUnknownMedia, "zip archive has no central directory",
       "zip archive"},
      {"a zip entry's name longer than its directory",
       zip.substr(0, central + 28) + Le(60000, 2) + zip.substr(central + 30), quennet::kSectorNotFound,
       "zip central directory is damaged", "zip archive"},
      {"a zip64 claim of a million entries",
       z64.substr(0, z64End + 24) + Le(1'000'001, 8) + Le(1'000'001, 8) + z64.substr(z64End + 40),
       quennet::kUnknownMedia, "zip archive of more than 1000000 entries is not supported", "zip archive"},
      {"a 7z cut short", ReadWhole(t / "a.7z").substr(0, 100), quennet::kSectorNotFound,
       "7z archive's directory is damaged", "7z archive"},
      // libarchive would reserve the 2 TiB it claims before reading it.
      {"a 7z whose header is said to lie past its end",
       ReadWhole(t / "a.7z").substr(0, 20) + Le(0x24000000000, 8) + ReadWhole(t / "a.7z").substr(28),
       quennet::kSectorNotFound, "7z archive's directory is damaged", "7z archive"},
      {"a tar whose header lies about its size", lying, quennet::kSectorNotFound, "tar archive's directory is damaged",
       "tar archive"},
      {"an LHA cut short", ReadWhole(t / "a.lzh").substr(0, 200), quennet::kSectorNotFound,
       "LHA archive's directory is damaged", "LHA archive"},
      // Its first block not whole: no tar is seen in it, and as an xz
      // image it has no index.
      {"an xz tar cut short", txz.substr(0, txz.size() / 2), quennet::kUnknownMedia, "xz data is damaged", "xz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(t / "damaged", 0, c.bytes);
    Truncate(t / "damaged", c.bytes.size());
    ImageDescription description;
    const auto drive = OpenImageDrive(t / "damaged", 0, &description);
    EXPECT_EQ(drive->Status(), c.status);
    EXPECT_EQ(description.problem, c.problem);
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', t / "damaged")}));
    // The built program gives the same reason.
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / "damaged")});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.out,
              "A: cannot be used: " + std::string(c.problem) + " (image " + (t / "damaged") + ", " + c.layer + ")\r\n");
  }
  // The limit is a parameter: 40 files and a folder are 41 entries.
  ContainerLimits limits;
  limits.maxArchiveEntries = 40;
  for (const char* file : {"a.zip", "a.7z", "a.tar", "a.lzh"}) {
    SCOPED_TRACE(file);
    ImageDescription description;
    EXPECT_EQ(OpenImageDrive(t / file, 0, &description, limits)->Status(), quennet::kUnknownMedia);
    EXPECT_NE(description.problem.find("more than 40 entries is not supported"), std::string::npos)
        << description.problem;
    limits.maxArchiveEntries = 41;
    EXPECT_EQ(OpenImageDrive(t / file, 0, nullptr, limits)->Status(), quennet::kDosSuccess);
    limits.maxArchiveEntries = 40;
  }
  // So are the bytes their names take: "DIR/" and forty "DIR/Fn.TXT".
  ContainerLimits names;
  names.maxTableBytes = 100;
  for (const char* file : {"a.zip", "a.7z", "a.tar", "a.lzh"}) {
    SCOPED_TRACE(file);
    ImageDescription description;
    EXPECT_EQ(OpenImageDrive(t / file, 0, &description, names)->Status(), quennet::kUnknownMedia);
    EXPECT_EQ(description.problem, "archive's names larger than 100 bytes in all are not supported");
  }
}

// A tar of before POSIX has no magic: it is told by its first header, whose
// checksum, octal numbers and name must all hold.
TEST(ArchiveImage, AnOldTarIsToldByItsFirstHeader) {
  const std::string data(1000, 'k');
  const std::string header = TarHeader({"GAME/KEEN4.EXE", data}, true);
  const auto withHeader = [&](std::string h) { return h + data + std::string(24 + 1024, '\0'); };
  std::string badSize = header;
  badSize[124 + 5] = '8';
  std::string highName = header;
  highName[3] = '\xE9';
  std::string noise(512, '\0');
  std::uint32_t seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  const struct {
    const char* what;
    std::string bytes;
    bool archive;
  } cases[] = {
      {"a v7 tar", withHeader(header), true},
      {"its checksum summed as signed bytes", withHeader(quennet::testing::WithChecksum(highName, true)), true},
      {"a byte changed after the checksum was made", withHeader(highName), false},
      {"a size that is no octal number", withHeader(quennet::testing::WithChecksum(badSize)), false},
      {"a name that fills its field", withHeader(TarHeader({std::string(100, 'N'), data}, true)), false},
      {"a type tar had no use for then", withHeader(TarHeader({"LONG", data, 'L'}, true)), false},
      {"one block of noise", noise + std::string(1024, '\0'), false},
      {"zeros", std::string(2048, '\0'), false},
      {"a header cut short", header.substr(0, 511), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quennet::LooksLikeArchive(quennet::testing::StringSource(c.bytes)), c.archive);
  }
}

// A regular file named "both/" is a folder to GNU tar and to bsdtar, and
// what its header claims is passed over, though it holds a header;
// damage elsewhere is still damage.
TEST(ArchiveImage, ATarFileWhoseNameEndsInASlashIsAFolder) {
  TempFolder t;
  const auto items = [](std::string both) {
    return std::vector<TarItem>{
        {"FIRST.TXT", "abc"}, {"both/", std::move(both)}, {"AFTER.TXT", "hello"}, {"both/INNER.TXT", "xy"}};
  };
  const std::string text = TarArchive(items(std::string(1000, 'x')));
  WriteBytes(t / "text.tar", 0, text);
  Tool({"gzip", "-k", t / "text.tar"});
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 2, 8) + Row(1, "BOTH", 1, 2) + Tail(10, 'A', 0);
  const struct {
    const char* file;
    std::string bytes;  // empty: made above
  } cases[] = {
      {"text.tar", ""},
      {"text.tar.gz", ""},
      {"old.tar", TarArchive(items(std::string(1000, 'x')), true)},
      // A header and its data, with no end of archive after them.
      {"holds-a-header.tar", TarArchive(items(TarArchive({{"PHANTOM.TXT", "boo"}}).substr(0, 1024)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.bytes.empty()) WriteBytes(t / c.file, 0, c.bytes);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / c.file)}), expected);
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('A', t / c.file)}).out,
              "A: archive " + (t / c.file) + ", tar" + (std::string(c.file).ends_with(".gz") ? ".gz" : "") +
                  ", 4 entries\r\n");
  }
  std::string damaged = text;
  damaged[text.find("AFTER.TXT")] = 'a';
  WriteBytes(t / "damaged.tar", 0, damaged);
  ImageDescription description;
  EXPECT_EQ(OpenImageDrive(t / "damaged.tar", 0, &description)->Status(), quennet::kSectorNotFound);
  EXPECT_EQ(description.problem, "tar archive's directory is damaged");
}

// What is decompressed only to be passed over is bounded and refused by
// name past the bound: a compressed tar whose first entry is 32 MiB of
// zeros (two small streams of 16 MiB, one after the other) lists under the
// default bound, not under 16 MiB; a 7z's entries before the one opened
// count alike.
TEST(ArchiveImage, DataPassedOverIsBounded) {
  TempFolder t;
  WriteBytes(t / "header", 0, TarHeader({"NOTE.TXT", "", '0', std::int64_t{2} << 24}));
  WriteBytes(t / "tail.txt", 0, TarArchive({{"GAME.TXT", "hello"}}));
  In(t.Path(),
     "head -c 17778688 /dev/zero >big.bin && 7z a -bd -bso0 a.7z big.bin tail.txt && "
     "7z a -bd -bso0 -ms=off blocks.7z big.bin tail.txt && "
     "truncate -s 16777216 big.bin && "
     "for c in 'bzip2 -9' 'gzip -1' 'xz -0'; do $c -c header >h && $c -c big.bin >z && $c -c tail.txt >e && "
     "cat h z z e >a.${c%% *}; done");
  const quennet::ArchiveLimits low{std::uint64_t{16} << 20};
  for (const char* file : {"a.bzip2", "a.gzip", "a.xz"}) {
    SCOPED_TRACE(file);
    const auto listed = quennet::OpenArchive(quennet::testing::OpenSource(t / file), {});
    ASSERT_NE(listed.archive, nullptr) << listed.failure.reason;
    EXPECT_EQ(listed.archive->Entries().size(), 2u);
    const auto refused = quennet::OpenArchive(quennet::testing::OpenSource(t / file), {}, low);
    EXPECT_EQ(refused.archive, nullptr);
    EXPECT_EQ(refused.failure.status, quennet::kUnknownMedia);
    EXPECT_EQ(refused.failure.reason, refused.kind + " entry data to skip exceeds 16 MiB");
  }
  // The 7z lists at once; its text is behind almost 17 MiB of zeros (not a
  // multiple of 64 KiB, which meets a fault of libarchive 3.6) in its solid
  // block, and behind none in its own block.
  const struct {
    const char* file;
    quennet::ArchiveLimits bounds;
    const char* problem;
  } sevens[] = {
      {"a.7z", low, "7z entry data to skip exceeds 16 MiB"},
      {"a.7z", {}, ""},
      {"blocks.7z", low, ""},
  };
  for (const auto& [file, bounds, problem] : sevens) {
    SCOPED_TRACE(file);
    const auto opened = quennet::OpenArchive(quennet::testing::OpenSource(t / file), {}, bounds);
    ASSERT_NE(opened.archive, nullptr) << opened.failure.reason;
    const auto& entries = opened.archive->Entries();
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(entries.Name(0), "big.bin");
    EXPECT_EQ(opened.archive->OpenEntry(1, {}).failure.reason, problem);
  }
  // A solid RAR's entries are decompressed to be passed over; one that is
  // not solid is passed over by seeking.
  const std::string note(std::size_t{17} << 20, 'x');
  for (const bool solid : {true, false}) {
    for (const bool five : {false, true}) {
      SCOPED_TRACE(std::string(solid ? "solid " : "") + (five ? "RAR 5" : "RAR 4"));
      const std::vector<RarItem> items = {{"NOTE.TXT", note}, {"GAME.TXT", "hello"}};
      const std::string rar = five ? Rar5Archive(items, solid) : Rar4Archive(items, solid);
      WriteBytes(t / "a.rar", 0, rar);
      Truncate(t / "a.rar", rar.size());
      const auto opened = quennet::OpenArchive(quennet::testing::OpenSource(t / "a.rar"), {}, low);
      ASSERT_NE(opened.archive, nullptr) << opened.failure.reason;
      const Opening game = opened.archive->OpenEntry(1, {});
      EXPECT_EQ(game.failure.reason, solid ? opened.archive->Kind() + " entry data to skip exceeds 16 MiB" : "");
      EXPECT_EQ(game.image != nullptr, !solid);
      const auto unbounded = quennet::OpenArchive(quennet::testing::OpenSource(t / "a.rar"), {});
      const Opening read = unbounded.archive->OpenEntry(1, {});
      ASSERT_NE(read.image, nullptr) << read.failure.reason;
      EXPECT_EQ(read.image->Size(), 5u);
    }
  }
}

// A 7z's header, packed or not, tells where in its solid block each file's
// data lies (its folders and empty files hold none) and what its coders
// allocate; one that does not read tells nothing.
TEST(ArchiveImage, ASevenZipHeaderTellsWhereItsFilesLie) {
  TempFolder t;
  t.MakeFolder("src/DIR");
  WriteBytes(t / "src/a.bin", 0, std::string(100, 'a'));
  WriteBytes(t / "src/b.bin", 0, std::string(200, 'b'));
  WriteBytes(t / "src/c.bin", 0, std::string(300, 'c'));
  WriteBytes(t / "src/d.bin", 0, "");
  const struct {
    const char* method;
    std::uint64_t memory;
  } cases[] = {
      // 7-Zip cuts the dictionary, and PPMd's model, to what the data needs.
      {"-m0=lzma2:d=1m", 4096},
      {"-m0=lzma:d=1m -mhc=off", 4096},
      {"-m0=ppmd:mem=16m", 65536},
      {"-m0=bzip2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    In(t / "src", std::string("rm -f ../a.7z && 7z a -bd -bso0 ") + c.method + " ../a.7z DIR d.bin a.bin b.bin c.bin");
    quennet::SevenZipLayout layout;
    ASSERT_TRUE(quennet::ReadSevenZipLayout(*quennet::testing::OpenSource(t / "a.7z"), {}, layout));
    const auto opened = quennet::OpenArchive(quennet::testing::OpenSource(t / "a.7z"), {});
    ASSERT_NE(opened.archive, nullptr);
    std::vector<std::pair<std::string, std::uint64_t>> before;
    for (std::size_t i = 0; i < layout.before.size() && i < opened.archive->Entries().size(); ++i) {
      before.emplace_back(opened.archive->Entries().Name(i), layout.before[i]);
    }
    EXPECT_EQ(before, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"DIR/", 0}, {"d.bin", 0}, {"a.bin", 0}, {"b.bin", 100}, {"c.bin", 300}}));
    EXPECT_EQ(layout.memory, c.memory);
  }
  // Damaged: the header's place past the end, the header cut short, its
  // first bytes not a header.
  const std::string seven = ReadWhole(t / "a.7z");
  const std::uint64_t at = 32 + quennet::Le64(reinterpret_cast<const unsigned char*>(seven.data()) + 12);
  const std::string damaged[] = {
      seven.substr(0, 12) + Le(seven.size(), 8) + seven.substr(20),
      seven.substr(0, seven.size() - 3),
      seven.substr(0, at) + std::string(seven.size() - at, '\x01'),
  };
  for (const std::string& bytes : damaged) {
    quennet::SevenZipLayout layout;
    EXPECT_FALSE(quennet::ReadSevenZipLayout(quennet::testing::StringSource(bytes), {}, layout));
  }
  // Nor does one larger than the table room.
  ContainerLimits small;
  small.maxTableBytes = 8;
  quennet::SevenZipLayout layout;
  EXPECT_FALSE(quennet::ReadSevenZipLayout(*quennet::testing::OpenSource(t / "a.7z"), small, layout));
}

// An xz or 7z decoder allocates the dictionary its stream asks for whole:
// one the run's budget cannot hold is refused before a byte is decoded, and
// one it can is held while the archive (a 7z's entry) is open.
TEST(ArchiveImage, ADictionaryIsTakenFromTheBudget) {
  TempFolder t;
  WriteBytes(t / "GAME.TXT", 0, "hello");
  In(t.Path(),
     "tar cf a.tar GAME.TXT && xz --lzma2=dict=1536MiB -c a.tar >huge.txz && xz --lzma2=dict=64MiB -c a.tar >a.txz && "
     "7z a -bd -bso0 -mhc=off -m0=lzma2:d=1m huge.7z GAME.TXT");
  // The 7z's header as it is (not packed): its LZMA2 coder (flags 0x21, id
  // 0x21, one byte of properties) made to ask for 1.5 GiB, its CRCs mended.
  std::string seven = ReadWhole(t / "huge.7z");
  const std::size_t header =
      32 + static_cast<std::size_t>(quennet::Le64(reinterpret_cast<const unsigned char*>(seven.data()) + 12));
  const std::size_t coder = seven.find("\x21\x21\x01", header);
  ASSERT_NE(coder, std::string::npos);
  seven[coder + 3] = 37;
  seven.replace(28, 4, Le(quennet::Crc32(seven.data() + header, seven.size() - header), 4));
  seven.replace(8, 4, Le(quennet::Crc32(seven.data() + 12, 20), 4));
  WriteBytes(t / "huge.7z", 0, seven);
  const struct {
    std::string value;  // the drive's
    const char* problem;
    const char* layer;
  } cases[] = {
      {t / "huge.txz", "xz dictionary of 1536 MiB is more than the images' memory budget allows", "tar.xz archive"},
      {t / "huge.7z::GAME.TXT", "7z dictionary of 1536 MiB is more than the images' memory budget allows",
       "7z archive (GAME.TXT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', c.value)});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.out,
              "A: cannot be used: " + std::string(c.problem) + " (image " + c.value + ", " + c.layer + ")\r\n");
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', c.value)}));
  }
  ImageDescription description;
  EXPECT_EQ(OpenImageDrive(t / "huge.txz", 0, &description)->Status(), quennet::kUnknownMedia);
  // 64 MiB: within 100 MiB once, not twice.
  ContainerLimits limits;
  limits.budget = std::make_shared<quennet::MemoryBudget>(std::uint64_t{100} << 20);
  auto kept = quennet::OpenArchive(quennet::testing::OpenSource(t / "a.txz"), limits);
  ASSERT_NE(kept.archive, nullptr) << kept.failure.reason;
  const auto second = quennet::OpenArchive(quennet::testing::OpenSource(t / "a.txz"), limits);
  EXPECT_EQ(second.failure.reason, "xz dictionary of 64 MiB is more than the images' memory budget allows");
  kept.archive.reset();
  EXPECT_NE(quennet::OpenArchive(quennet::testing::OpenSource(t / "a.txz"), limits).archive, nullptr);
  // Without a budget, the bound on one image's memory is the budget.
  ContainerLimits small;
  small.maxInflatedBytes = std::uint64_t{32} << 20;
  EXPECT_EQ(quennet::OpenArchive(quennet::testing::OpenSource(t / "a.txz"), small).failure.reason,
            "xz dictionary of 64 MiB is more than the images' memory budget allows");
}

// Ctrl-C while libarchive skips an entry by decompressing it ends the run
// at once with status 255: a tar.bz2 of one entry of a terabyte of zeros
// (one small bzip2 stream of zeros, repeated), which takes half an hour
// to skip.
TEST(ArchiveImage, CtrlCWhileAnEntryIsSkippedEndsTheRun) {
  TempFolder t;
  constexpr int kStreams = 16384;
  WriteBytes(t / "header", 0, TarHeader({"NOTE.TXT", "", '0', std::int64_t{kStreams} << 26}));
  In(t.Path(), "bzip2 -c header >bomb.tbz && head -c 67108864 /dev/zero | bzip2 -9 >zeros.bz2");
  const std::string zeros = ReadWhole(t / "zeros.bz2");
  std::string bomb = ReadWhole(t / "bomb.tbz");
  bomb.reserve(bomb.size() + zeros.size() * kStreams);
  for (int i = 0; i < kStreams; ++i) bomb += zeros;
  WriteBytes(t / "bomb.tbz", 0, bomb);
  quennet::testing::Launch launch;
  launch.args = {"a:"};
  launch.env = {DriveVar('A', t / "bomb.tbz")};
  launch.timeLimitSeconds = 60;  // a hang, not a figure
  quennet::testing::Child child(launch);
  ASSERT_TRUE(child.WaitUntilCatching(SIGINT));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // into the skip
  child.Signal(SIGINT);
  const Outcome r = child.Finish();
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
