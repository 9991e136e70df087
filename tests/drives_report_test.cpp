// quennet --drives, as users run it: what each mapped drive is, or why it
// cannot be used, and an exit status that says whether all can.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cd_images.h"
#include "support/child_process.h"
#include "support/container_images.h"
#include "support/container_reads.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::Be;
using quennet::testing::DriveVar;
using quennet::testing::Outcome;
using quennet::testing::ReadBytes;
using quennet::testing::RunQuennet;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::WriteBytes;

// A floppy image of a kernel that boots from it: its first sector is the
// loader's (a jump, code that prints a message, the message, the setup
// header's fields and 0x55 0xAA), no BPB and no partition table, though
// the message's text and the header's fields lie where the slots of an
// MBR would; the kernel's bytes follow.
void MakeKernelFloppy(const std::string& path) {
  std::string boot(512, '\0');
  const std::string code(
      "\xEA\x05\x00\xC0\x07\x8C\xC8\x8E\xD8\x8E\xC0\x8E\xD0\x31\xE4\xFC\xBE\x77\x01\xAC"
      "\x20\xC0\x74\x09\xB4\x0E\xBB\x07\x00\xCD\x10\xEB\xF2\x31\xC0\xCD\x16\xCD\x19",
      39);
  const std::string message(
      "Direct floppy boot is not supported. Use a boot loader program instead.\r\n\n"
      "Remove disk and press any key to reboot . . .\r\n",
      121);
  // setup_sects, root_flags, syssize, ram_size, vid_mode, root_dev
  const std::string header("\x1F\x01\x00\x00\x9C\x07\x00\x00\x00\xFF\xFF\x00\x00", 13);
  boot.replace(0, code.size(), code);
  boot.replace(0x1F1 - 1 - message.size(), message.size(), message);
  boot.replace(0x1F1, header.size(), header);
  boot.replace(510, 2, "\x55\xAA");
  WriteBytes(path, 0, boot + quennet::testing::Noise(1440 * 1024 - 512, 7));
}

TEST(DrivesReport, SaysWhatEachDriveIsOrWhyItCannotBeUsed) {
  TempFolder t;
  t.MakeFolder("dos");
  const std::string floppy = t / "floppy.img";
  Tool({"mkfs.fat", "-C", floppy, "1440"});
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", floppy, t / "floppy.qcow2"});
  // A qcow2 image whose header says zstd compression.
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", floppy, t / "zstd.qcow2"});
  ASSERT_EQ(ReadBytes(t / "zstd.qcow2", 4, 4), std::string("\0\0\0\3", 4));
  WriteBytes(t / "zstd.qcow2", 104, "\x01");
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "gone.qcow2", "-F", "qcow2", "-u", t / "orphan.qcow2", "1M"});
  WriteBytes(t / "vhdx.vhdx", 0, std::string("vhdxfile") + std::string(1 << 16, '\0'));
  WriteBytes(t / "short.txt", 0, "not an image\n");
  std::string text;
  while (text.size() < 65536) text += "not an image\n";
  WriteBytes(t / "text.txt", 0, text);
  // An MBR disk whose partition 1 is FAT16 and partition 2 holds no FAT.
  const std::string disk = t / "disk.img";
  Tool({"mkfs.fat", "-C", "-F", "16", "-s", "1", t / "part.img", "8192"});
  std::string mbr(512, '\0');
  mbr.replace(446, 32,
              std::string("\0\0\0\0\x06\0\0\0\x00\x08\0\0\0\x40\0\0"
                          "\0\0\0\0\x83\0\0\0\x00\x48\0\0\0\x08\0\0",
                          32));
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  WriteBytes(disk, 0, mbr);
  WriteBytes(disk, 2048 * 512, quennet::testing::ReadWhole(t / "part.img"));
  quennet::testing::Truncate(disk, (0x4800 + 0x800) * 512);
  // The same disk with partition 1 made a Linux one and its FAT wiped: no partition holds FAT.
  const std::string linuxOnly = t / "linux.img";
  WriteBytes(linuxOnly, 0, quennet::testing::ReadWhole(disk));
  WriteBytes(linuxOnly, 446 + 4, "\x83");
  WriteBytes(linuxOnly, 2048 * 512, std::string(512, '\0'));
  MakeKernelFloppy(t / "kernel.img");

  struct Case {
    char letter;
    std::string value;
    std::string line;
  };
  const std::string tmp = t.Path();
  const std::vector<Case> cases = {
      {'A', floppy, "A: image " + floppy + ", FAT12 file system"},
      {'B', t / "floppy.qcow2", "B: image " + tmp + "/floppy.qcow2, qcow2 version 3, FAT12 file system"},
      {'C', t / "dos", "C: host folder " + tmp + "/dos"},
      {'D', disk, "D: image " + disk + ", MBR partition 1 (type 0x06, 8 MiB), FAT16 file system"},
      {'E', disk + ":2",
       "E: cannot be used: no FAT boot sector (image " + disk + ", MBR partition 2 (type 0x83, 1 MiB))"},
      {'F', disk + ":0", "F: cannot be used: 0 names no partition (image " + disk + ")"},
      {'G', t / "zstd.qcow2",
       "G: cannot be used: qcow2 with zstd compression is not supported (image " + tmp +
           "/zstd.qcow2, qcow2 version 3)"},
      {'H', t / "orphan.qcow2",
       "H: cannot be used: backing file gone.qcow2 not found (image " + tmp + "/orphan.qcow2, qcow2 version 3)"},
      {'I', t / "vhdx.vhdx", "I: cannot be used: VHDX is not supported (image " + tmp + "/vhdx.vhdx, VHDX)"},
      {'J', t / "text.txt",
       "J: cannot be used: no FAT volume, CD image or partition table (image " + tmp + "/text.txt)"},
      {'K', t / "missing", "K: cannot be used: the folder does not exist (" + tmp + "/missing)"},
      {'L', t / "short.txt",
       "L: cannot be used: the file is too short for a boot sector (image " + tmp + "/short.txt)"},
      // A boot loader's sector is no partition table, whatever its bytes where the slots would be.
      {'M', t / "kernel.img",
       "M: cannot be used: no FAT volume, CD image or partition table (image " + tmp + "/kernel.img)"},
      {'N', t / "kernel.img:1", "N: cannot be used: no partition table (image " + tmp + "/kernel.img)"},
      {'O', linuxOnly, "O: cannot be used: no partition holding FAT (image " + linuxOnly + ", MBR)"},
      {'P', disk + ":3", "P: cannot be used: no partition 3 (image " + disk + ", MBR)"},
  };
  std::vector<std::string> env;
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    env.push_back(DriveVar(c.letter, c.value));
    expected += c.line + "\r\n";
    // One drive at a time: the status says whether it can be used.
    const Outcome alone = RunQuennet({"--drives"}, {DriveVar(c.letter, c.value)});
    EXPECT_EQ(alone.out, c.line + "\r\n");
    EXPECT_EQ(alone.status, c.line.find("cannot be used") == std::string::npos ? 0 : 1);
    EXPECT_EQ(alone.err, "");
  }
  const Outcome all = RunQuennet({"--drives"}, env);
  EXPECT_EQ(all.out, expected);
  EXPECT_EQ(all.status, 1);
}

// Names as images record them, as the user typed them or as the host
// has them: a line of the report shows their control bytes as "_", so
// that no name forges a line or sends a terminal an escape sequence.
TEST(DrivesReport, ShowsControlBytesInWhatItQuotesAsUnderscores) {
  TempFolder t;
  const std::string forged = "\nZ: image forged\x1B[2J\x7F";
  const std::string shown = "_Z: image forged_[2J_";
  const std::string tmp = t.Path();
  // A qcow2 image whose backing file's name holds them.
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base" + forged + ".qcow2", "-F", "qcow2", "-u",
        t / "child.qcow2", "1M"});
  // A differencing VHD whose parent's name (in its header, UTF-16 high
  // byte first, with no locators) holds them: qemu-img's dynamic VHD with
  // the name set, its disk type made 4, and the checksums set again.
  const std::string raw = t / "disk.raw";
  Tool({"mkfs.fat", "-C", raw, "1440"});
  const std::string vhd = t / "child.vhd";
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw, vhd});
  const auto checksum = [&](std::uint64_t at, std::size_t size, std::size_t field) {
    const std::string bytes = ReadBytes(vhd, at, size);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (i < field || i >= field + 4) sum += static_cast<unsigned char>(bytes[i]);
    }
    WriteBytes(vhd, at + field, Be(~sum, 4));
  };
  const std::uint64_t footerAt = quennet::testing::ReadWhole(vhd).size() - 512;
  std::uint64_t headerAt = 0;
  for (unsigned char b : ReadBytes(vhd, footerAt + 16, 8)) headerAt = headerAt << 8 | b;
  std::string utf16;
  for (char c : "parent" + forged + ".vhd") utf16 += std::string{'\0', c};
  WriteBytes(vhd, headerAt + 64, utf16);
  checksum(headerAt, 1024, 36);
  for (std::uint64_t footer : {std::uint64_t{0}, footerAt}) {
    WriteBytes(vhd, footer + 60, Be(4, 4));
    checksum(footer, 512, 64);
  }
  // A cue sheet is text: one whose track file's name holds them (all but
  // the line end, which ends the sheet's line) is not read as one, and
  // nothing of it is shown.
  t.MakeFolder("cd");
  t.MakeFolder("src");
  Tool({"genisoimage", "-quiet", "-o", t / "disc.iso", t / "src"});
  WriteBytes(t / "cd/disc\x1B[2J\x7F.bin", 0,
             quennet::testing::RawSectorsOf(quennet::testing::ReadWhole(t / "disc.iso"), 1));
  WriteBytes(t / "cd/game.cue", 0, quennet::testing::CueSheetFor("disc\x1B[2J\x7F.bin", "MODE1/2352"));
  // The user's own names: an image and a folder whose names hold them.
  Tool({"mkfs.fat", "-C", t / ("floppy" + forged + ".img"), "1440"});
  t.MakeFolder("dos" + forged);

  const std::vector<std::string> env = {
      DriveVar('A', t / "child.qcow2"),    DriveVar('B', vhd),
      DriveVar('C', t / "cd/game.cue"),    DriveVar('D', t / ("floppy" + forged + ".img")),
      DriveVar('E', t / ("dos" + forged)), DriveVar('F', t / ("missing" + forged)),
  };
  const Outcome r = RunQuennet({"--drives"}, env);
  EXPECT_EQ(r.out, "A: cannot be used: backing file base" + shown + ".qcow2 not found (image " + tmp +
                       "/child.qcow2, qcow2 version 3)\r\n"
                       "B: cannot be used: backing file parent" +
                       shown + ".vhd not found (image " + tmp +
                       "/child.vhd, differencing VHD)\r\n"
                       "C: cannot be used: the file is too short for a boot sector (image " +
                       tmp +
                       "/cd/game.cue)\r\n"
                       "D: image " +
                       tmp + "/floppy" + shown +
                       ".img, FAT12 file system\r\n"
                       "E: host folder " +
                       tmp + "/dos" + shown +
                       "\r\n"
                       "F: cannot be used: the folder does not exist (" +
                       tmp + "/missing" + shown + ")\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(DrivesReport, WithNoMappingItIsTheDefaultDriveAndDashDashDrivesInAFolderIsATarget) {
  TempFolder t;
  const Outcome r = RunQuennet({"--drives"}, {});
  EXPECT_EQ(r.out, "C: host folder /\r\n");
  EXPECT_EQ(r.status, 0);
  t.MakeFolder("c/--drives");
  const Outcome listed = RunQuennet({"./--drives"}, {DriveVar('C', t / "c")}, t / "c");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("Directory tree structure listing of directory C:\\--DRIVES"), std::string::npos)
      << listed.out;
}

}  // namespace
