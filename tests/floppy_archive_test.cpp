// CopyQM and IBM SaveDskF floppies: CopyQM files made by libdsk's dsktrans,
// SaveDskF files by the test writer, each from a FAT floppy made with
// mkfs.fat and mcopy; read as the raw floppy, patched, cut short, and
// listed by the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drives/dos_status.h"
#include "formats/copyqm/copyqm_container.h"
#include "formats/savedskf/savedskf_container.h"
#include "media/container.h"
#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/savedskf_writer.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::ExpectReadsAs;
using testing::MakeFatImage;
using testing::OpenSource;
using testing::Outcome;
using testing::ReadWhole;
using testing::RunQuennet;
using testing::SaveDskF;
using testing::SaveDskFForm;
using testing::TempFolder;
using testing::Tool;
using testing::WriteBytes;

constexpr std::size_t kSector = 512;
constexpr const char* kGeometry = "80 cylinders, 2 heads, 18 sectors of 512 bytes";

class FloppyArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = MakeFatImage(t_, "floppy.img", 1440);
    raw_ = ReadWhole(image_);
    Tool({"sh", "-c",
          "dsktrans -itype raw -otype copyqm '" + image_ + "' '" + (t_ / "floppy.cqm") + "' >/dev/null 2>&1"});
    cqm_ = ReadWhole(t_ / "floppy.cqm");
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = t_ / name;
    Tool({"rm", "-f", path});
    WriteBytes(path, 0, bytes);
    return path;
  }
  Opening OpenCqm(const std::string& bytes, const FloppyLimits& floppy = {}) {
    const auto file = OpenSource(Write("x.cqm", bytes));
    EXPECT_TRUE(LooksLikeCopyQm(*file));
    EXPECT_FALSE(LooksLikeSaveDskF(*file));
    return OpenCopyQm(file, {}, floppy);
  }
  Opening OpenDskF(const std::string& bytes, const FloppyLimits& floppy = {}) {
    const auto file = OpenSource(Write("x.dsk", bytes));
    EXPECT_TRUE(LooksLikeSaveDskF(*file));
    EXPECT_FALSE(LooksLikeCopyQm(*file));
    return OpenSaveDskF(file, {}, floppy);
  }
  // cqm_ with its header byte at replaced, and the header's checksum byte
  // set again so that only the change tells.
  std::string PatchedHeader(std::size_t at, unsigned char value) const {
    std::string bytes = cqm_;
    bytes[at] = static_cast<char>(value);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 132; ++i) sum += static_cast<unsigned char>(bytes[i]);
    bytes[132] = static_cast<char>((256 - sum % 256) % 256);
    return bytes;
  }

  TempFolder t_;
  std::string image_, raw_, cqm_;
};

TEST_F(FloppyArchive, CopyQmReadsAsTheRawFloppy) {
  ASSERT_EQ(cqm_.substr(0, 3), std::string("CQ\x14"));
  // A comment of its own, with a control byte in it.
  std::string commented = cqm_.substr(0, 133) + "Disk 1\tof 2" + cqm_.substr(133);
  commented[0x6F] = 11;
  commented[0x70] = 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 132; ++i) sum += static_cast<unsigned char>(commented[i]);
  commented[132] = static_cast<char>((256 - sum % 256) % 256);
  const struct {
    const char* what;
    std::string file, kind;
  } cases[] = {
      {"as dsktrans writes it", cqm_, std::string("CopyQM, ") + kGeometry},
      {"with a comment", commented, std::string("CopyQM, ") + kGeometry + ": Disk 1_of 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening q = OpenCqm(c.file);
    EXPECT_EQ(q.failure.reason, "");
    EXPECT_EQ(q.Kind(), c.kind);
    ASSERT_NE(q.image, nullptr);
    ExpectReadsAs(*q.image, raw_);
  }
}

TEST_F(FloppyArchive, CopyQmDamageIsRefusedOrShown) {
  constexpr std::uint64_t kFloppy = 2949120, kSmall = 720 * 1024;
  std::string wrongData = cqm_;
  wrongData[133 + 2 + 3] ^= 0x01;  // a byte of the boot sector's first literal run
  std::string badSum = cqm_;
  badSum[132] ^= 0x01;
  const struct {
    const char* what;
    std::string file;
    std::uint64_t maxFloppy;
    std::string problem, kind;
  } cases[] = {
      {"header checksum", badSum, kFloppy, "CopyQM header checksum does not match", "CopyQM"},
      {"no heads", PatchedHeader(0x12, 0), kFloppy, "CopyQM header's geometry is damaged", "CopyQM"},
      {"sector size 600", PatchedHeader(0x03, 0x58), kFloppy, "CopyQM header's geometry is damaged", "CopyQM"},
      {"more used cylinders than cylinders", PatchedHeader(0x5A, 81), kFloppy, "CopyQM header's geometry is damaged",
       "CopyQM"},
      {"a disk larger than a floppy", PatchedHeader(0x10, 0xFF), kFloppy,
       "CopyQM header claims a disk of 20400 KiB, more than a floppy's 2880 KiB",
       "CopyQM, 80 cylinders, 2 heads, 255 sectors of 512 bytes"},
      {"a floppy past the limit set", cqm_, kSmall,
       "CopyQM header claims a disk of 1440 KiB, more than a floppy's 720 KiB", std::string("CopyQM, ") + kGeometry},
      {"a comment past the file's end", PatchedHeader(0x70, 0xFF).substr(0, 4096), kFloppy,
       "CopyQM comment runs past the file's end", std::string("CopyQM, ") + kGeometry},
      {"a changed data byte", wrongData, kFloppy, "",
       std::string("CopyQM, ") + kGeometry + ", data CRC does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FloppyLimits floppy;
    floppy.maxFloppyBytes = c.maxFloppy;
    const Opening q = OpenCqm(c.file, floppy);
    EXPECT_EQ(q.failure.reason, c.problem);
    EXPECT_EQ(q.failure.status, c.problem.empty() ? kDosSuccess : kUnknownMedia);
    EXPECT_EQ(q.Kind(), c.kind);
    EXPECT_EQ(q.image == nullptr, !c.problem.empty());
  }
}

TEST_F(FloppyArchive, CopyQmCutShortHoldsWhatItReachedAndNoMore) {
  const struct {
    const char* what;
    std::size_t cut;
  } cases[] = {
      {"no data at all", 133},
      {"the last byte gone", cqm_.size() - 1},
      {"half of it gone", cqm_.size() / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening q = OpenCqm(cqm_.substr(0, c.cut));
    EXPECT_EQ(q.failure.reason, "");
    ASSERT_NE(q.image, nullptr);
    EXPECT_EQ(q.image->Size(), raw_.size());
    // The sectors the runs reached whole read as the raw floppy; from the
    // one they stop in on, each is missing.
    std::size_t held = 0;
    std::string sector(kSector, '\0');
    while (held * kSector < raw_.size() && q.image->ReadAt(held * kSector, sector.data(), kSector)) {
      EXPECT_EQ(sector, raw_.substr(held * kSector, kSector));
      ++held;
    }
    for (std::size_t s = held; s * kSector < raw_.size(); ++s) {
      EXPECT_FALSE(q.image->ReadAt(s * kSector, sector.data(), kSector)) << s;
    }
    const std::size_t missing = 2880 - held;
    EXPECT_EQ(q.Kind(), std::string("CopyQM, ") + kGeometry + ", " + std::to_string(missing) +
                            (missing == 1 ? " sector missing" : " sectors missing"));
    EXPECT_EQ(held == 0, c.cut == 133);
    EXPECT_EQ(held == 2879, c.cut == cqm_.size() - 1);
  }
}

// CopyQM saves the cylinders up to the last one in use: those past it are
// not saved, not missing, and read as nothing either.
TEST_F(FloppyArchive, CopyQmCylindersPastTheUsedOnesAreNotSaved) {
  // dsktrans codes a track at a time: the file up to the end of cylinder
  // 39's runs, its header saying 40 cylinders are used.
  // The shortest file that holds cylinders 0 to 39, found by halves.
  const auto holdsThem = [&](std::size_t n) {
    const Opening q = OpenCqm(cqm_.substr(0, n));
    char sector[kSector];
    return q.image && q.image->ReadAt(1439 * kSector, sector, kSector);
  };
  std::size_t low = 133, high = cqm_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (holdsThem(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  std::string first40;
  if (OpenCqm(cqm_.substr(0, low)).Kind() == std::string("CopyQM, ") + kGeometry + ", 1440 sectors missing") {
    first40 = PatchedHeader(0x5A, 40).substr(0, low);
  }
  ASSERT_FALSE(first40.empty());
  const Opening q = OpenCqm(first40);
  EXPECT_EQ(q.failure.reason, "");
  // Its CRC is dsktrans's of all 80 cylinders, not of the 40 kept.
  EXPECT_EQ(q.Kind(), std::string("CopyQM, ") + kGeometry + ", 1440 sectors not saved, data CRC does not match");
  ASSERT_NE(q.image, nullptr);
  std::string kept(1440 * kSector, '\0');
  EXPECT_TRUE(q.image->ReadAt(0, kept.data(), kept.size()));
  EXPECT_EQ(kept, raw_.substr(0, kept.size()));
  char past[kSector];
  EXPECT_FALSE(q.image->ReadAt(1440 * kSector, past, kSector));
}

TEST_F(FloppyArchive, SaveDskFReadsAsTheRawFloppyInEachUncompressedForm) {
  // The raw floppy itself is neither: its boot sector begins with a jump.
  const auto rawFile = OpenSource(image_);
  EXPECT_FALSE(LooksLikeSaveDskF(*rawFile));
  EXPECT_FALSE(LooksLikeCopyQm(*rawFile));
  const struct {
    const char* what;
    SaveDskFForm form;
    std::string kind;
    std::size_t held;
  } cases[] = {
      {"0x59AA", {0x59AA, "", 0}, std::string("IBM SaveDskF image, ") + kGeometry, 2880},
      {"0x59AA with a comment",
       {0x59AA, "OS/2 Service Pak disk 3", 0},
       std::string("IBM SaveDskF image, ") + kGeometry,
       2880},
      {"0x58AA, sectors at 0x200", {0x58AA, "old", 0}, std::string("IBM SaveDskF image, ") + kGeometry, 2880},
      {"saved up to its last sector in use",
       {0x59AA, "", 100},
       std::string("IBM SaveDskF image, ") + kGeometry + ", 2780 sectors not saved",
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening d = OpenDskF(SaveDskF(raw_, 80, 2, 18, c.form));
    EXPECT_EQ(d.failure.reason, "");
    EXPECT_EQ(d.Kind(), c.kind);
    ASSERT_NE(d.image, nullptr);
    EXPECT_EQ(d.image->Size(), raw_.size());
    std::string held(c.held * kSector, '\0');
    EXPECT_TRUE(d.image->ReadAt(0, held.data(), held.size()));
    EXPECT_EQ(held, raw_.substr(0, held.size()));
    char past[kSector];
    EXPECT_EQ(d.image->ReadAt(std::min<std::size_t>(c.held, 2879) * kSector, past, kSector), c.held == 2880);
  }
}

TEST_F(FloppyArchive, SaveDskFCompressedDamagedOrDifferingIsRefusedOrShown) {
  constexpr std::uint64_t kFloppy = 2949120, kSmall = 720 * 1024;
  std::string otherMedia = SaveDskF(raw_, 80, 2, 18);
  otherMedia[2] = static_cast<char>(0xF9);
  const struct {
    const char* what;
    std::string file;
    std::uint64_t maxFloppy;
    std::string problem, kind;
  } cases[] = {
      {"compressed", SaveDskF(raw_, 80, 2, 18, {0x5AAA, "", 0}), kFloppy, "IBM SaveDskF image, compressed: not read",
       "IBM SaveDskF image, compressed"},
      {"no heads", SaveDskF(raw_, 80, 0, 18), kFloppy, "IBM SaveDskF header's geometry is damaged",
       "IBM SaveDskF image"},
      {"a disk larger than a floppy", SaveDskF(raw_, 80, 2, 300), kFloppy,
       "IBM SaveDskF header claims a disk of 24000 KiB, more than a floppy's 2880 KiB",
       "IBM SaveDskF image, 80 cylinders, 2 heads, 300 sectors of 512 bytes"},
      {"a floppy past the limit set", SaveDskF(raw_, 80, 2, 18), kSmall,
       "IBM SaveDskF header claims a disk of 1440 KiB, more than a floppy's 720 KiB",
       std::string("IBM SaveDskF image, ") + kGeometry},
      {"a media byte the boot sector does not have", otherMedia, kFloppy, "",
       std::string("IBM SaveDskF image, ") + kGeometry + ", header and boot sector differ (media byte)"},
      {"geometry the boot sector does not have", SaveDskF(raw_, 40, 2, 36), kFloppy, "",
       "IBM SaveDskF image, 40 cylinders, 2 heads, 36 sectors of 512 bytes, header and boot sector differ (sectors "
       "per track)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FloppyLimits floppy;
    floppy.maxFloppyBytes = c.maxFloppy;
    const Opening d = OpenDskF(c.file, floppy);
    EXPECT_EQ(d.failure.reason, c.problem);
    EXPECT_EQ(d.failure.status, c.problem.empty() ? kDosSuccess : kUnknownMedia);
    EXPECT_EQ(d.Kind(), c.kind);
    EXPECT_EQ(d.image == nullptr, !c.problem.empty());
  }
}

// As users run it: each lists byte for byte as the raw floppy, inside a
// gzip too, and --drives says what each is.
TEST_F(FloppyArchive, TheBinaryListsEachAsTheRawFloppy) {
  Write("floppy.dsk", SaveDskF(raw_, 80, 2, 18, {0x59AA, "Disk 1", 0}));
  Tool({"sh", "-c", "gzip -c -n '" + (t_ / "floppy.cqm") + "' > '" + (t_ / "floppy.cqm.gz") + "'"});
  const Outcome raw = RunQuennet({"a:"}, {"QUENNET_DRIVE_A=" + image_});
  ASSERT_EQ(raw.status, 0) << raw.err;
  for (const char* name : {"floppy.cqm", "floppy.dsk", "floppy.cqm.gz"}) {
    SCOPED_TRACE(name);
    const Outcome r = RunQuennet({"a:"}, {"QUENNET_DRIVE_A=" + (t_ / name)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, raw.out);
  }
  const Outcome drives =
      RunQuennet({"--drives"}, {"QUENNET_DRIVE_A=" + (t_ / "floppy.cqm"), "QUENNET_DRIVE_B=" + (t_ / "floppy.dsk"),
                                "QUENNET_DRIVE_C=" + (t_ / "floppy.cqm.gz")});
  EXPECT_EQ(drives.out, "A: image " + (t_ / "floppy.cqm") + ", CopyQM, " + kGeometry + ", FAT12 file system\r\n" +
                            "B: image " + (t_ / "floppy.dsk") + ", IBM SaveDskF image, " + kGeometry +
                            ", FAT12 file system\r\n" + "C: image " + (t_ / "floppy.cqm.gz") + ", gzip, CopyQM, " +
                            kGeometry + ", FAT12 file system\r\n");
  EXPECT_EQ(drives.status, 0);
}

// A sector the file does not hold is a read fault where the listing needs
// it, never made-up bytes: a CopyQM file cut short before the root folder.
TEST_F(FloppyArchive, TheBinaryFaultsOnASectorTheFileDoesNotHold) {
  // Enough of the file for the boot sector and the FATs (sectors 0 to 18),
  // not the root folder's first sector.
  std::string cut;
  for (std::size_t n = 133; n < cqm_.size() && cut.empty(); n += 8) {
    const Opening q = OpenCqm(cqm_.substr(0, n));
    char probe[kSector];
    if (q.image && q.image->ReadAt(18 * kSector, probe, kSector)) cut = cqm_.substr(0, n);
  }
  ASSERT_FALSE(cut.empty());
  const std::string path = Write("cut.cqm", cut);
  {
    const Opening q = OpenCqm(cut);
    char probe[kSector];
    ASSERT_FALSE(q.image->ReadAt(19 * kSector, probe, kSector));
  }
  const Outcome drives = RunQuennet({"--drives"}, {"QUENNET_DRIVE_A=" + path});
  EXPECT_EQ(drives.out,
            "A: image " + path + ", CopyQM, " + kGeometry + ", 2861 sectors missing, FAT12 file system\r\n");
  testing::ExpectNotAccessible(RunQuennet({"a:"}, {"QUENNET_DRIVE_A=" + path}));
}

}  // namespace
}  // namespace quennet
