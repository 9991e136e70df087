// ImageDisk files made by libdsk's dsktrans from FAT floppies, run through
// the built program: each lists as the raw floppy did, inside gzip too;
// with sectors taken out of the file, the listing stops at them with a
// read fault and goes on where it can. Bitstream and flux images are
// named and refused.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/imagedisk/imagedisk_container.h"
#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::DriveVar;
using testing::ExpectReadsAs;
using testing::MakeFatImage;
using testing::OpenSource;
using testing::Outcome;
using testing::ReadWhole;
using testing::RunQuennet;
using testing::TempFolder;
using testing::Tool;
using testing::WriteBytes;

constexpr int kSectorsPerTrack = 18, kSectorBytes = 512;

std::string ToImageDisk(const std::string& raw, const std::string& imd) {
  Tool({"dsktrans", "-itype", "raw", "-otype", "imd", raw, imd});
  return imd;
}

// imd as dsktrans wrote it (every track 18 sectors of 512 bytes, numbered
// 1 to 18, no maps), with the sectors of lost (counted from the disk's
// start) recorded as unavailable and the track of dropTrack (cylinder * 2
// + head) left out.
std::string WithSectorsLost(const std::string& imd, const std::set<int>& lost, int dropTrack = -1) {
  const std::string in = ReadWhole(imd);
  std::size_t at = in.find('\x1A') + 1;
  std::string out = in.substr(0, at);
  while (at < in.size()) {
    const auto cylinder = static_cast<unsigned char>(in[at + 1]), head = static_cast<unsigned char>(in[at + 2]);
    const std::size_t count = static_cast<unsigned char>(in[at + 3]);
    EXPECT_EQ(count, std::size_t{kSectorsPerTrack});
    EXPECT_EQ(in[at + 4], 2);
    std::string track = in.substr(at, 5 + count);
    const std::size_t numbers = at + 5;
    at += 5 + count;
    for (std::size_t i = 0; i < count; ++i) {
      const char record = in[at];
      const std::size_t size = record % 2 == 1 ? kSectorBytes : 1;
      const int number = static_cast<unsigned char>(in[numbers + i]);
      const int lba = (cylinder * 2 + head) * kSectorsPerTrack + number - 1;
      track += lost.count(lba) ? std::string(1, '\0') : in.substr(at, 1 + size);
      at += 1 + size;
    }
    if (cylinder * 2 + head != dropTrack) out += track;
  }
  return out;
}

// A floppy of a few folders and files: SUB's directory is one cluster of
// one sector, at 33 + its cluster - 2.
struct Floppy {
  explicit Floppy(const TempFolder& t) : raw(t / "disk.img") {
    Tool({"mkfs.fat", "-C", "-n", "FLOPPY", raw, "1440"});
    WriteBytes(t / "a.txt", 0, std::string(100, 'a'));
    WriteBytes(t / "b.txt", 0, std::string(2000, 'b'));
    Tool({"mmd", "-i", raw, "::FIRST", "::SUB"});
    Tool({"mcopy", "-i", raw, t / "a.txt", "::README.TXT"});
    Tool({"mcopy", "-i", raw, t / "a.txt", "::FIRST/A.TXT"});
    Tool({"mcopy", "-i", raw, t / "b.txt", "::SUB/B.TXT"});
    Tool({"mcopy", "-i", raw, t / "a.txt", "::SUB/C.TXT"});
    const std::string chain = Tool({"mshowfat", "-i", raw, "::SUB"});
    subSector = 33 + std::stoi(chain.substr(chain.find('<') + 1)) - 2;
  }
  std::string raw;
  int subSector = 0;
};

TEST(ImageDiskImage, ListsAsTheRawFloppy) {
  TempFolder t;
  const std::string raw = MakeFatImage(t, "disk.img", 1440);
  const std::string imd = ToImageDisk(raw, t / "disk.imd");
  {
    const Opening opened = OpenImageDisk(OpenSource(imd), {});
    ASSERT_NE(opened.image, nullptr) << opened.failure.reason;
    ExpectReadsAs(*opened.image, ReadWhole(raw));
  }
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', raw)});
  ASSERT_EQ(expected.status, 0) << expected.err;
  Tool({"gzip", "-k", "-n", imd});
  for (const std::string& image : {imd, imd + ".gz"}) {
    SCOPED_TRACE(image);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
  }
  const Outcome drives = RunQuennet({"--drives"}, {DriveVar('A', imd), DriveVar('B', imd + ".gz")});
  EXPECT_EQ(drives.status, 0);
  const std::string geometry =
      ", 80 cylinders, 2 heads, 18 sectors of 512 bytes, 0 sectors missing, FAT12 file system\r\n";
  const std::string version = "ImageDisk LibDsk ";
  ASSERT_NE(drives.out.find(version), std::string::npos) << drives.out;
  const std::size_t v = drives.out.find(version) + version.size();
  const std::string libdsk = drives.out.substr(v, drives.out.find(',', v) - v);
  EXPECT_EQ(drives.out, "A: image " + imd + ", " + version + libdsk + geometry + "B: image " + imd + ".gz, gzip, " +
                            version + libdsk + geometry);
}

// A sector the file lacks: in SUB, a read fault at SUB, the rest listed;
// in the first FAT, a drive that cannot be used; on a track no file uses,
// nothing.
TEST(ImageDiskImage, SectorsTheFileLacksAreReadFaults) {
  TempFolder t;
  const Floppy f(t);
  const std::string imd = ToImageDisk(f.raw, t / "disk.imd");
  const std::string head = testing::Head("drive A:");
  const std::string root = testing::Row(0, "Root Dir", 1, 100) + testing::Row(1, "FIRST", 1, 100);
  // Nine clusters in use: two folders, and files of 1, 1, 4 and 1.
  const std::int64_t freeBytes = 1457664 - 9 * 512;
  const struct {
    const char* what;
    std::set<int> lost;
    int dropTrack;
    int status;
    std::string out, drives;   // how the --drives line ends
    std::string problem = "";  // why --drives says the drive cannot be used
  } cases[] = {
      {"none",
       {},
       -1,
       0,
       head + root + testing::Row(1, "SUB", 2, 2100) + testing::Tail(2300, 'A', freeBytes),
       "0 sectors missing, FAT12 file system"},
      {"the last track",
       {},
       159,
       0,
       head + root + testing::Row(1, "SUB", 2, 2100) + testing::Tail(2300, 'A', freeBytes),
       "18 sectors missing, FAT12 file system"},
      {"SUB's directory",
       {f.subSector},
       -1,
       1,
       head + root + testing::Row(1, "SUB", 0, 0) + testing::Tail(200, 'A', freeBytes),
       "1 sector missing, FAT12 file system"},
      {"the first FAT's first sector", {1}, -1, 1, "", "1 sector missing)", "the first FAT cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lost = t / "lost.imd";
    WriteBytes(lost, 0, "");
    testing::Truncate(lost, 0);
    WriteBytes(lost, 0, WithSectorsLost(imd, c.lost, c.dropTrack));
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', lost)});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : std::string(testing::kNotAccessible) + "\r\n");
    EXPECT_EQ(r.out, c.out);
    const Outcome drives = RunQuennet({"--drives"}, {DriveVar('A', lost)});
    EXPECT_NE(drives.out.find(", " + c.drives + "\r\n"), std::string::npos) << drives.out;
    const std::string opening = c.problem.empty() ? "A: image " : "A: cannot be used: " + c.problem + " (image ";
    EXPECT_EQ(drives.out.substr(0, opening.size() + lost.size()), opening + lost);
    EXPECT_EQ(drives.status, c.problem.empty() ? 0 : 1);
  }
}

// A bitstream or flux image is named by --drives and refused: the drive
// cannot be used, as any image of a kind not read.
TEST(BitstreamImage, NamedAndRefused) {
  TempFolder t;
  const struct {
    const char* name;
    std::string head;
    const char* kind;
  } cases[] = {
      {"disk.hfe", std::string("HXCPICFE\0\x50\x02\0\xfa\0\0\0", 16), "HFE bitstream image"},
      {"disk.86f", std::string("86BF\x0c\x02\0\0", 8), "86F bitstream image"},
      {"disk.scp", std::string("SCP\x19\x80\x05\0\xa7", 8), "SuperCard Pro flux image"},
      {"track00.0.raw", std::string("\x0d\x04\x2e\0host_date=2013.01.01", 24), "KryoFlux flux stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = t / c.name;
    WriteBytes(image, 0, c.head + std::string(4096, '\x55'));
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(testing::kNotAccessible) + "\r\n");
    const Outcome drives = RunQuennet({"--drives"}, {DriveVar('A', image)});
    EXPECT_EQ(drives.out,
              "A: cannot be used: " + std::string(c.kind) + ": not read (image " + image + ", " + c.kind + ")\r\n");
  }
}

}  // namespace
}  // namespace quennet
