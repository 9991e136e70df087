// The built quennet run on disk images kept in containers made here by
// qemu-img: each must list byte for byte as the raw image it was made from.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "dispatch/image_opening.h"
#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/image_tools.h"
#include "support/sanitizer_build.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DriveVar;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::Le;
using quennet::testing::Outcome;
using quennet::testing::ReadWhole;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::RunQuennetWithin;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::WriteBytes;

// A FAT16 volume of 8 MiB with a few folders and files of several clusters.
std::string MakeVolume(const TempFolder& t, const std::string& name) {
  const std::string image = t / name;
  Tool({"mkfs.fat", "-C", "-F", "16", "-s", "1", "-n", "BOXED", image, "8192"});
  WriteBytes(t / "data.bin", 0, std::string(70'000, 'q'));
  WriteBytes(t / "note.txt", 0, "a note\n");
  Tool({"mmd", "-i", image, "::GAMES", "::GAMES/KEEN", "::DOCS"});
  Tool({"mcopy", "-i", image, t / "data.bin", "::GAMES/KEEN/KEEN.DAT"});
  Tool({"mcopy", "-i", image, t / "note.txt", "::DOCS/NOTE.TXT"});
  Tool({"mcopy", "-i", image, t / "note.txt", "::README.TXT"});
  return image;
}

TEST(ContainerImage, ListsAsTheRawImageItWasMadeFrom) {
  TempFolder t;
  const std::string raw = MakeVolume(t, "disk.img");
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', raw)});
  ASSERT_EQ(expected.status, 0);
  ASSERT_NE(expected.out.find(Row(2, "KEEN", 1, 70'000)), std::string::npos) << expected.out;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* format;
  };
  const std::vector<Case> cases = {
      {"dynamic.vhd", {"-o", "force_size=on"}, "vpc"},
      {"fixed.vhd", {"-o", "subformat=fixed,force_size=on"}, "vpc"},
      {"disk.qcow2", {}, "qcow2"},
      {"compressed.qcow2", {"-c"}, "qcow2"},
      {"version2.qcow2", {"-o", "compat=0.10"}, "qcow2"},
      {"dynamic.vdi", {}, "vdi"},
      {"fixed.vdi", {"-o", "static=on"}, "vdi"},
      {"sparse.vmdk", {"-o", "subformat=monolithicSparse"}, "vmdk"},
      {"stream.vmdk", {"-o", "subformat=streamOptimized"}, "vmdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> convert{"qemu-img", "convert", "-f", "raw", "-O", c.format};
    convert.insert(convert.end(), c.options.begin(), c.options.end());
    convert.insert(convert.end(), {raw, t / c.name});
    Tool(convert);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / c.name)}), expected.out);
    // And back again: qemu-img's raw reading of the container lists the same.
    Tool({"qemu-img", "convert", "-f", c.format, "-O", "raw", t / c.name, t / "back.img"});
    EXPECT_TRUE(ReadWhole(t / "back.img") == ReadWhole(raw)) << "qemu-img reads " << c.name << " otherwise";
  }
}

TEST(ContainerImage, CompressedImagesListAsWhatTheyHold) {
  TempFolder t;
  const std::string raw = MakeVolume(t, "disk.img");
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', raw)});
  ASSERT_EQ(expected.status, 0);
  Tool({"gzip", "-k", raw});
  WriteBytes(t / "readme.txt", 0, "read me first\n");
  Tool({"zip", "-q", "-j", t / "disk.imz", t / "readme.txt", raw});
  Tool({"zip", "-q", "-j", "-0", t / "stored.zip", raw});
  // A VHD kept compressed: one container inside another.
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "force_size=on", raw, t / "disk.vhd"});
  Tool({"gzip", "-k", t / "disk.vhd"});
  for (const char* name : {"disk.img.gz", "disk.imz", "stored.zip", "disk.vhd.gz"}) {
    SCOPED_TRACE(name);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / name)}), expected.out);
  }
}

// The limits a caller gives reach the containers.
TEST(ContainerImage, AnImageOpensWithinTheLimitsItIsGiven) {
  TempFolder t;
  const std::string raw = MakeVolume(t, "disk.img");
  Tool({"gzip", "-k", raw});
  quennet::ImageDescription within, beyond;
  EXPECT_EQ(quennet::OpenImageDrive(raw + ".gz", 0, &within, {.maxInflatedBytes = 8 << 20})->Status(), 0);
  EXPECT_EQ(within.problem, "");
  // Below what it inflates to it is decoded as the reads need it; below
  // one block of its cache it cannot be read.
  quennet::ImageDescription lazily;
  EXPECT_EQ(quennet::OpenImageDrive(raw + ".gz", 0, &lazily, {.maxInflatedBytes = 1 << 20})->Status(), 0);
  EXPECT_EQ(lazily.problem, "");
  EXPECT_NE(quennet::OpenImageDrive(raw + ".gz", 0, &beyond, {.maxInflatedBytes = 32 << 10})->Status(), 0);
  EXPECT_NE(beyond.problem.find("gzip image larger than"), std::string::npos) << beyond.problem;
}

// A chain's images inflate within one budget, not one each: a compressed
// qcow2 whose compressed backing file would pass it is refused, by name.
TEST(ContainerImage, AChainInflatesWithinOneBudget) {
  TempFolder t;
  const std::string raw = MakeVolume(t, "base.img");
  Tool({"gzip", "-k", raw});
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.img.gz", "-F", "raw", t / "child.qcow2", "8M"});
  Tool({"gzip", "-k", t / "child.qcow2"});
  const std::uint64_t child = ReadWhole(t / "child.qcow2").size();
  ASSERT_LT(child, 1u << 20);
  // Room for both (and the child's L1 table of one entry), and room for
  // the child but not one block of the base's cache.
  const std::uint64_t both = (8 << 20) + child + 4096;
  const std::uint64_t either = child + 4096 + (32 << 10);
  quennet::ImageDescription within, beyond;
  EXPECT_EQ(quennet::OpenImageDrive(t / "child.qcow2.gz", 0, &within, {.maxInflatedBytes = both})->Status(), 0);
  EXPECT_EQ(within.problem, "");
  EXPECT_NE(quennet::OpenImageDrive(t / "child.qcow2.gz", 0, &beyond, {.maxInflatedBytes = either})->Status(), 0);
  EXPECT_EQ(beyond.problem,
            "backing file base.img.gz: the images inflate to more than " + std::to_string(either) + " bytes in all");
}

// The tables a chain's images keep count against the same budget: three
// qcow2 images of 512-byte clusters, each with an L1 table of 2 KiB, fit
// 6 KiB but not 5.
TEST(ContainerImage, AChainsTablesShareTheBudget) {
  TempFolder t;
  MakeVolume(t, "base.img");
  std::string backing = "base.img", format = "raw";
  for (const char* level : {"c1.qcow2", "c2.qcow2", "c3.qcow2"}) {
    Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=512", "-b", backing, "-F", format, t / level,
          "8M"});
    backing = level;
    format = "qcow2";
  }
  quennet::ImageDescription within, beyond;
  EXPECT_EQ(quennet::OpenImageDrive(t / "c3.qcow2", 0, &within, {.maxInflatedBytes = 6 << 10})->Status(), 0);
  EXPECT_EQ(within.problem, "");
  EXPECT_NE(quennet::OpenImageDrive(t / "c3.qcow2", 0, &beyond, {.maxInflatedBytes = 5 << 10})->Status(), 0);
  EXPECT_EQ(beyond.problem,
            "backing file c2.qcow2: backing file c1.qcow2: the images' tables and inflated data take more than 5 KiB "
            "in all");
}

// What a zip's directory says an entry holds is not believed beyond what
// its compressed bytes could make: a few KiB that claim 256 MiB reserve
// no 256 MiB before they are found damaged.
TEST(ContainerImage, AZipEntryReservesWhatItsDataCouldHold) {
  TempFolder t;
  WriteBytes(t / "small.img", 0, std::string(3000, 'z'));
  Tool({"zip", "-q", "-j", t / "claims.zip", t / "small.img"});
  std::string zip = ReadWhole(t / "claims.zip");
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  zip.replace(central + 24, 4, Le(256 << 20, 4));
  WriteBytes(t / "claims.zip", 0, zip);
  const Outcome r = RunQuennetWithin(std::uint64_t{128} << 20, {"a:"}, {DriveVar('A', t / "claims.zip")});
  ExpectNotAccessible(r);
  const Outcome report = RunQuennetWithin(std::uint64_t{128} << 20, {"--drives"}, {DriveVar('A', t / "claims.zip")});
  EXPECT_EQ(report.out, "A: cannot be used: zip entry small.img is damaged (image " + (t / "claims.zip") +
                            ", zip archive (small.img))\r\n");
}

// An image that needs more memory than the run may have ends the run with
// a message and status 1, not an abort.
TEST(ContainerImage, NotEnoughMemoryEndsTheRunWithStatus1) {
  TempFolder t;
  const std::string raw = t / "large.qcow2";
  // Grown to 2 PiB, its L1 table takes 32 MiB.
  Tool({"mkfs.fat", "-C", "-F", "16", t / "small.img", "16384"});
  Tool({"qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", t / "small.img", raw});
  Tool({"qemu-img", "resize", "-q", "-f", "qcow2", raw, "2P"});
  const Outcome r = RunQuennetWithin(std::uint64_t{32} << 20, {"a:"}, {DriveVar('A', raw)});
  if (quennet::testing::kAddressSanitizer || quennet::testing::kThreadSanitizer) {
    EXPECT_EQ(r.status, 0) << r.err;  // no limit to run out of
    return;
  }
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Not enough memory\r\n");
}

TEST(ContainerImage, BackingFilesAreFollowedFromTheImagesFolder) {
  TempFolder t;
  const std::string raw = MakeVolume(t, "disk.img");
  t.MakeFolder("vms");
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw, t / "vms/base.qcow2"});
  // The child holds what changed since: one more folder.
  Tool({"mmd", "-i", raw, "::ADDED"});
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", "-B", "base.qcow2", "-F", "qcow2", raw,
        t / "vms/child.qcow2"});
  ASSERT_LT(ReadWhole(t / "vms/child.qcow2").size(), 1u << 20) << "the child holds only what changed";
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', raw)});
  ASSERT_NE(expected.out.find(Row(1, "ADDED", 0, 0)), std::string::npos) << expected.out;
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', t / "vms/child.qcow2")}, t.Path()), expected.out);
  // Without its base the child cannot be used.
  Tool({"mv", t / "vms/base.qcow2", t / "base.qcow2"});
  ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', t / "vms/child.qcow2")}));
  const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / "vms/child.qcow2")});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.out, "A: cannot be used: backing file base.qcow2 not found (image " + (t / "vms/child.qcow2") +
                            ", qcow2 version 3)\r\n");
}

// Ctrl-C while a chain of compressed images is opened (each inflated into
// memory in turn) ends the run at once with status 255, before anything
// is listed; the drives report too.
TEST(ContainerImage, CtrlCWhileAChainIsOpenedEndsTheRun) {
  TempFolder t;
  const std::string raw = t / "raw.img";
  // Four levels of 48 MiB each stay within the run's one inflation budget.
  Tool({"mkfs.fat", "-C", "-F", "16", raw, std::to_string(48 << 10)});
  // Each level a gzip of a qcow2 image with every cluster allocated, whose
  // backing file is the level below; the raw image's gzip at the bottom.
  Tool({"gzip", "-1", "-k", raw});
  std::string below = "raw.img.gz";
  for (int level = 1; level <= 3; ++level) {
    const std::string image = t / ("level" + std::to_string(level) + ".qcow2");
    Tool({"qemu-img", "convert", "-S", "0", "-f", "raw", "-O", "qcow2", raw, image});
    Tool({"qemu-img", "rebase", "-u", "-b", below, "-F", "raw", image});
    Tool({"gzip", "-1", image});
    below = "level" + std::to_string(level) + ".qcow2.gz";
  }
  const std::string top = t / below;
  ASSERT_EQ(RunQuennet({"--drives"}, {DriveVar('A', top)}).status, 0);
  for (const char* argument : {"a:", "--drives"}) {
    SCOPED_TRACE(argument);
    quennet::testing::Launch launch;
    launch.args = {argument};
    launch.env = {DriveVar('A', top)};
    launch.timeLimitSeconds = 120;  // a hang, not a figure
    quennet::testing::Child child(launch);
    ASSERT_TRUE(child.WaitUntilCatching(SIGINT));
    child.Signal(SIGINT);
    const Outcome r = child.Finish();
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(ContainerImage, PartitionedDiskInAContainerListsItsPartition) {
  TempFolder t;
  const std::string volume = MakeVolume(t, "volume.img");
  // An MBR with one FAT16 partition (type 0x06) at sector 2048, the volume in it.
  const std::string disk = t / "disk.img";
  std::string mbr(512, '\0');
  const std::string entry("\x00\x00\x00\x00\x06\x00\x00\x00\x00\x08\x00\x00\x00\x40\x00\x00", 16);
  mbr.replace(446, 16, entry);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  WriteBytes(disk, 0, mbr);
  WriteBytes(disk, 2048 * 512, ReadWhole(volume));
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', volume)});
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "force_size=on", disk, t / "disk.vhd"});
  for (const std::string& mapped : {disk, t / "disk.vhd", t / "disk.vhd:1"}) {
    SCOPED_TRACE(mapped);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', mapped)}), expected.out);
  }
}

}  // namespace

// A CD image past the old 256 MiB bound on inflating, deflated in a zip and
// as .gz, lists as the raw image does: decoded only as the reads need it
// in the zip, decoded once through in the .gz.
TEST(ContainerImage, ACompressedDiscLargerThanTheMemoryBoundLists) {
  TempFolder t;
  t.MakeFolder("disc/GAME/DATA");
  WriteBytes(t / "disc/README.TXT", 0, "read me\n");
  WriteBytes(t / "disc/GAME/SETUP.EXE", 0, std::string(5000, 'x'));
  WriteBytes(t / "disc/GAME/DATA/MOVIES.DAT", 0, "");
  quennet::testing::Truncate(t / "disc/GAME/DATA/MOVIES.DAT", std::uint64_t{300} << 20);
  Tool({"genisoimage", "-quiet", "-V", "BIGDISC", "-o", t / "big.iso", t / "disc"});
  Tool({"zip", "-q", "-1", "-j", t / "big.zip", t / "big.iso"});
  Tool({"gzip", "-1", "-k", t / "big.iso"});
  const Outcome expected = RunQuennet({"c:"}, {DriveVar('C', t / "big.iso")});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_NE(expected.out.find(Row(2, "DATA", 1, 314572800)), std::string::npos) << expected.out;
  for (const char* name : {"big.zip", "big.iso.gz"}) {
    SCOPED_TRACE(name);
    ExpectListed(RunQuennet({"c:"}, {DriveVar('C', t / name)}), expected.out);
  }
}
