// The TeleDisk reader on images dsktrans makes, the same images with
// advanced compression, and images built here sector by sector; and the
// built quennet listing them as the raw floppy they were made of.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dispatch/image_opening.h"
#include "drives/dos_status.h"
#include "formats/teledisk/teledisk_container.h"
#include "media/container.h"
#include "media/volume.h"
#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/outcome.h"
#include "support/teledisk_writer.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::DriveVar;
using testing::ExpectReadsAs;
using testing::Le;
using testing::OpenSource;
using testing::Outcome;
using testing::ReadWhole;
using testing::RunQuennet;
using testing::TeleDiskAdvanced;
using testing::TeleDiskCrc;
using testing::TempFolder;
using testing::Tool;
using testing::WriteBytes;

constexpr int kCylinders = 80, kHeads = 2, kPerTrack = 18, kSectorBytes = 512;

// A 1.44 MB floppy with a few folders and files.
std::string MakeFloppy(const TempFolder& t, const std::string& name) {
  const std::string image = t / name;
  Tool({"mkfs.fat", "-C", "-n", "ARCHIVED", image, "1440"});
  WriteBytes(t / "keen.exe", 0, testing::Noise(300000, 7));
  WriteBytes(t / "zeros.bin", 0, std::string(100000, '\0'));
  WriteBytes(t / "note.txt", 0, "a note\r\n");
  Tool({"mmd", "-i", image, "::GAMES", "::GAMES/KEEN", "::DOCS"});
  Tool({"mcopy", "-i", image, t / "keen.exe", "::GAMES/KEEN/KEEN.EXE"});
  Tool({"mcopy", "-i", image, t / "zeros.bin", "::DOCS/ZEROS.BIN"});
  Tool({"mcopy", "-i", image, t / "note.txt", "::README.TXT"});
  return image;
}

std::string Byte(unsigned b) { return std::string(1, static_cast<char>(b)); }

// A header of a normal image: version (in tenths: 21 is 2.1), stepping
// (0x80: a comment follows), sides.
std::string Header(const char* signature, unsigned version, unsigned stepping, unsigned sides) {
  std::string h = std::string(signature, 2) + Byte(0) + Byte(0) + Byte(version) + Byte(2) + Byte(3) + Byte(stepping) +
                  Byte(0) + Byte(sides);
  return h + Le(TeleDiskCrc(h), 2);
}

std::string Comment(const std::string& text) {
  const std::string rest = Le(text.size(), 2) + Byte(126) + Byte(11) + Byte(26) + Byte(4) + Byte(5) + Byte(6) + text;
  return Le(TeleDiskCrc(rest), 2) + rest;
}

std::string TrackHeader(unsigned count, unsigned cylinder, unsigned head) {
  const std::string t = Byte(count) + Byte(cylinder) + Byte(head);
  return t + Byte(TeleDiskCrc(t) & 0xFF);
}

// A sector's header and data block; data empty: none (flags must say so).
std::string SectorRecord(unsigned cylinder, unsigned head, unsigned number, unsigned sizeCode, unsigned flags,
                         const std::string& expanded, const std::string& block) {
  const std::string h = Byte(cylinder) + Byte(head) + Byte(number) + Byte(sizeCode) + Byte(flags);
  if (block.empty()) return h + Byte(TeleDiskCrc(h) & 0xFF);
  return h + Byte(TeleDiskCrc(expanded) & 0xFF) + Le(block.size(), 2) + block;
}

// The raw floppy as a normal image, each sector raw, but for those in
// omitted (recorded as having no data) and those in absent (not recorded).
std::string FromRaw(const std::string& raw, const std::set<std::tuple<int, int, int>>& omitted = {},
                    const std::set<std::tuple<int, int, int>>& absent = {}) {
  std::string out = Header("TD", 21, 0, 2);
  for (int c = 0; c < kCylinders; ++c) {
    for (int h = 0; h < kHeads; ++h) {
      std::string sectors;
      int count = 0;
      for (int s = 1; s <= kPerTrack; ++s) {
        if (absent.count({c, h, s}) != 0) continue;
        ++count;
        if (omitted.count({c, h, s}) != 0) {
          sectors += SectorRecord(c, h, s, 2, 0x20, "", "");
          continue;
        }
        const std::string data = raw.substr(((c * kHeads + h) * kPerTrack + s - 1) * kSectorBytes, kSectorBytes);
        sectors += SectorRecord(c, h, s, 2, 0, data, Byte(0) + data);
      }
      out += TrackHeader(count, c, h) + sectors;
    }
  }
  return out + Byte(0xFF);
}

class TeleDisk : public ::testing::Test {
 protected:
  Opening Open(const std::string& bytes, const TeleDiskLimits& floppy = {}, const ContainerLimits& limits = {}) {
    const std::string path = t_ / ("open" + std::to_string(opened_++) + ".td0");
    WriteBytes(path, 0, bytes);
    const auto file = OpenSource(path);
    EXPECT_TRUE(LooksLikeTeleDisk(*file));
    return OpenTeleDisk(file, limits, floppy);
  }

  TempFolder t_;
  int opened_ = 0;
};

TEST_F(TeleDisk, ReadsDsktransImagesAndTheirAdvancedCompressionAsTheRawFloppy) {
  const std::string image = MakeFloppy(t_, "floppy.img");
  const std::string raw = ReadWhole(image);
  Tool({"dsktrans", "-itype", "raw", "-otype", "tele", image, t_ / "floppy.td0"});
  const std::string normal = ReadWhole(t_ / "floppy.td0");
  const std::string advanced = TeleDiskAdvanced(normal);
  ASSERT_LT(advanced.size(), normal.size());  // it does compress
  // What the writer makes is TeleDisk's own: libdsk reads it back as the floppy.
  WriteBytes(t_ / "advanced.td0", 0, advanced);
  ASSERT_EQ(advanced.substr(0, 2), "td");
  Tool({"dsktrans", "-itype", "tele", "-otype", "raw", t_ / "advanced.td0", t_ / "back.img"});
  EXPECT_EQ(ReadWhole(t_ / "back.img"), raw);
  const std::string geometry = "80 cylinders, 2 heads, 18 sectors of 512 bytes, 0 sectors missing";
  const struct {
    const char* what;
    std::string file;
    std::string kind;
  } cases[] = {
      {"dsktrans", normal, "TeleDisk 2.1, " + geometry},
      {"advanced", advanced, "TeleDisk 2.1, advanced compression, " + geometry},
      {"built here", FromRaw(raw), "TeleDisk 2.1, " + geometry},
      {"built here, advanced", TeleDiskAdvanced(FromRaw(raw), 20), "TeleDisk 2.0, advanced compression, " + geometry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening td = Open(c.file);
    EXPECT_EQ(td.failure.reason, "");
    EXPECT_EQ(td.Kind(), c.kind);
    ASSERT_NE(td.image, nullptr);
    ExpectReadsAs(*td.image, raw);
  }
}

// A long stream of one byte, and one of noise: the tree's counts reach
// their limit and are halved many times over.
TEST_F(TeleDisk, AdvancedCompressionRoundTripsThroughTheTreesRebuilds) {
  const std::string noise = testing::Noise(80 * 1024, 9), same(1 << 20, 'x');
  for (const std::string* data : {&noise, &same}) {
    std::string sectors;
    const std::size_t n = data->size() / 8192;
    for (std::size_t s = 0; s < n; ++s) {
      const std::string part = data->substr(s * 8192, 8192);
      sectors += SectorRecord(0, 0, static_cast<unsigned>(s + 1), 6, 0, part, Byte(0) + part);
    }
    const std::string file =
        TeleDiskAdvanced(Header("TD", 21, 0, 1) + TrackHeader(static_cast<unsigned>(n), 0, 0) + sectors + Byte(0xFF));
    TeleDiskLimits floppy;
    floppy.maxFloppyBytes = data->size();
    const Opening td = Open(file, floppy);
    EXPECT_EQ(td.failure.reason, "");
    ASSERT_NE(td.image, nullptr);
    ExpectReadsAs(*td.image, *data);
  }
}

// Sectors of one track of 128-byte sectors numbered 1 to 4, recorded in
// each way a sector may be.
TEST_F(TeleDisk, EachSectorEncodingAndFlagReadsAsItSays) {
  const std::string a(128, 'a'), pattern = [] {
    std::string p;
    for (int i = 0; i < 64; ++i) p += "xy";
    return p;
  }();
  const std::string runs = std::string(100, 'r') + "0123456789" + [] {
    std::string p;
    for (int i = 0; i < 9; ++i) p += "ab";
    return p;
  }();
  const std::string runsBlock = Byte(2) + Byte(0) + Byte(100) + std::string(100, 'r') + Byte(0) + Byte(10) +
                                "0123456789" + Byte(1) + Byte(9) + "ab";
  const struct {
    const char* what;
    std::string records;  // of sector 2, after sectors 1 and 4 held as 'a's
    unsigned count;       // records in the track
    bool held;
    std::string bytes;
  } cases[] = {
      {"raw", SectorRecord(0, 0, 2, 0, 0, pattern, Byte(0) + pattern), 3, true, pattern},
      {"repeated pattern", SectorRecord(0, 0, 2, 0, 0, pattern, Byte(1) + Le(64, 2) + "xy"), 3, true, pattern},
      {"runs", SectorRecord(0, 0, 2, 0, 0, runs, runsBlock), 3, true, runs},
      {"data CRC error, deleted", SectorRecord(0, 0, 2, 0, 0x06, pattern, Byte(0) + pattern), 3, true, pattern},
      {"duplicate: the first copy",
       SectorRecord(0, 0, 2, 0, 0, pattern, Byte(0) + pattern) + SectorRecord(0, 0, 2, 0, 0x01, a, Byte(0) + a), 4,
       true, pattern},
      {"skipped", SectorRecord(0, 0, 2, 0, 0x10, "", ""), 3, false, ""},
      {"no data", SectorRecord(0, 0, 2, 0, 0x20, "", ""), 3, false, ""},
      {"absent", "", 2, false, ""},
      {"a block short of its sector", SectorRecord(0, 0, 2, 0, 0, pattern, Byte(1) + Le(63, 2) + "xy"), 3, false, ""},
      {"a block past its sector", SectorRecord(0, 0, 2, 0, 0, pattern, Byte(0) + pattern + "z"), 3, false, ""},
      {"a run past its sector", SectorRecord(0, 0, 2, 0, 0, runs, runsBlock + Byte(0) + Byte(1) + "z"), 3, false, ""},
      {"an unknown encoding", SectorRecord(0, 0, 2, 0, 0, pattern, Byte(3) + pattern), 3, false, ""},
      {"a data CRC that does not match", SectorRecord(0, 0, 2, 0, 0, a, Byte(0) + pattern), 3, false, ""},
      {"a sector of no ID field beside it",
       SectorRecord(0, 0, 2, 0, 0, pattern, Byte(0) + pattern) + SectorRecord(0, 0, 9, 0, 0x40, a, Byte(0) + a), 4,
       true, pattern},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Header("TD", 21, 0, 1) + TrackHeader(c.count, 0, 0) +
                             SectorRecord(0, 0, 1, 0, 0, a, Byte(0) + a) + c.records +
                             SectorRecord(0, 0, 4, 0, 0, a, Byte(1) + Le(64, 2) + "aa") + Byte(0xFF);
    const Opening td = Open(file);
    EXPECT_EQ(td.failure.reason, "");
    ASSERT_NE(td.image, nullptr);
    ASSERT_EQ(td.image->Size(), 4u * 128);
    EXPECT_EQ(td.Kind(), std::string("TeleDisk 2.1, 1 cylinder, 1 head, 4 sectors of 128 bytes, ") +
                             (c.held ? "1 sector missing" : "2 sectors missing"));
    std::string got(128, '\0');
    ASSERT_TRUE(td.image->ReadAt(0, got.data(), 128));
    EXPECT_EQ(got, a);
    EXPECT_EQ(td.image->ReadAt(128, got.data(), 128), c.held);
    if (c.held) {
      EXPECT_EQ(got, c.bytes);
    }
    EXPECT_FALSE(td.image->ReadAt(256, got.data(), 1));  // sector 3: never recorded
    ASSERT_TRUE(td.image->ReadAt(384, got.data(), 128));
    EXPECT_EQ(got, a);
  }
}

TEST_F(TeleDisk, TheCommentIsShownWithItsDate) {
  const std::string a(128, 'a');
  const std::string track = TrackHeader(1, 0, 0) + SectorRecord(0, 0, 1, 0, 0, a, Byte(0) + a) + Byte(0xFF);
  const std::string text = std::string("Keen 4\0disk 1\tof 2  ", 20) + std::string(3, '\0');
  const std::string kind =
      "TeleDisk 2.1, 1 cylinder, 1 head, 1 sector of 128 bytes, 0 sectors missing, made "
      "2026-12-26 04:05, comment \"Keen 4_disk 1_of 2\"";
  EXPECT_EQ(Open(Header("TD", 21, 0x80, 1) + Comment(text) + track).Kind(), kind);
  EXPECT_EQ(Open(TeleDiskAdvanced(Header("TD", 21, 0x80, 1) + Comment(text) + track)).Kind(),
            "TeleDisk 2.1, advanced compression" + kind.substr(12));
  std::string damaged = Comment(text);
  damaged[12] ^= 1;
  const Opening td = Open(Header("TD", 21, 0x80, 1) + damaged + track);
  EXPECT_EQ(td.image, nullptr);
  EXPECT_EQ(td.failure.reason, "TeleDisk image is damaged: its comment's CRC does not match");
}

// The version byte counts tenths in decimal, as TeleDisk writes it; "td"
// before 2.0 is the old compression, after it the advanced one.
TEST_F(TeleDisk, TheVersionIsInTenthsAndTheOldCompressionIsBefore2) {
  const std::string a(128, 'a');
  const std::string track = TrackHeader(1, 0, 0) + SectorRecord(0, 0, 1, 0, 0, a, Byte(0) + a) + Byte(0xFF);
  const std::string normal = Header("TD", 21, 0, 1) + track;
  const std::string geometry = ", 1 cylinder, 1 head, 1 sector of 128 bytes, 0 sectors missing";
  const std::string old = "TeleDisk 1.x image with the old compression";
  const struct {
    std::string file, kind, problem;
  } cases[] = {
      {normal, "TeleDisk 2.1" + geometry, ""},
      {Header("TD", 15, 0, 1) + track, "TeleDisk 1.5" + geometry, ""},
      {TeleDiskAdvanced(normal, 21), "TeleDisk 2.1, advanced compression" + geometry, ""},
      {TeleDiskAdvanced(normal, 20), "TeleDisk 2.0, advanced compression" + geometry, ""},
      {TeleDiskAdvanced(normal, 19), old, old + ": not read"},
      {TeleDiskAdvanced(normal, 10), old, old + ": not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Opening td = Open(c.file);
    EXPECT_EQ(td.Kind(), c.kind);
    EXPECT_EQ(td.failure.reason, c.problem);
    EXPECT_EQ(td.failure.status, c.problem.empty() ? kDosSuccess : kUnknownMedia);
    EXPECT_EQ(td.image != nullptr, c.problem.empty());
  }
}

TEST_F(TeleDisk, DamageAndLimitsAreRefusedInPlainWords) {
  const std::string a(128, 'a');
  const std::string one = TrackHeader(1, 0, 0) + SectorRecord(0, 0, 1, 0, 0, a, Byte(0) + a);
  std::string badTrack = one;
  badTrack[3] ^= 1;
  std::string tracks;
  for (unsigned c = 0; c < 300; ++c) tracks += TrackHeader(0, c % 80, 0);
  TeleDiskLimits small;
  small.maxFloppyBytes = 127;
  TeleDiskLimits shortStream;
  shortStream.maxRecordBytes = 100;
  TeleDiskLimits fewTracks;
  fewTracks.maxTracks = 3;
  const std::string advancedOne = TeleDiskAdvanced(Header("TD", 21, 0, 1) + one + Byte(0xFF));
  const std::string endless = TeleDiskAdvanced(Header("TD", 21, 0, 1) + TrackHeader(1, 0, 0) +
                                               SectorRecord(0, 0, 1, 0, 0, a, Byte(0) + a) + std::string(200000, '\0'));
  const struct {
    const char* what;
    std::string file;
    TeleDiskLimits floppy;
    std::string problem;
  } cases[] = {
      {"old compression",
       Header("td", 15, 0, 1) + one + Byte(0xFF),
       {},
       "TeleDisk 1.x image with the old compression: not read"},
      {"no end of tracks", Header("TD", 21, 0, 1) + one, {}, "TeleDisk image ends early"},
      {"cut in a sector", Header("TD", 21, 0, 1) + one.substr(0, 40), {}, "TeleDisk image ends early"},
      {"advanced, cut", advancedOne.substr(0, advancedOne.size() - 2), {}, "TeleDisk image ends early"},
      {"a track header's CRC",
       Header("TD", 21, 0, 1) + badTrack + Byte(0xFF),
       {},
       "TeleDisk image is damaged: a track header's CRC does not match"},
      {"head 2",
       Header("TD", 21, 0, 1) + TrackHeader(0, 0, 2) + Byte(0xFF),
       {},
       "TeleDisk image is damaged: a track on head 2"},
      {"no sectors", Header("TD", 21, 0, 1) + TrackHeader(0, 0, 0) + Byte(0xFF), {}, "TeleDisk image holds no sectors"},
      {"more than a floppy", Header("TD", 21, 0, 1) + one + Byte(0xFF), small,
       "TeleDisk image of 128 bytes, more than a floppy's 127 bytes: not read"},
      {"a track count past any floppy's",
       Header("TD", 21, 0, 1) + tracks + Byte(0xFF),
       {},
       "TeleDisk image of more than 256 tracks: not read"},
      {"more tracks than the limit", Header("TD", 21, 0, 1) + tracks.substr(0, 16) + Byte(0xFF), fewTracks,
       "TeleDisk image of more than 3 tracks: not read"},
      {"records past their limit", Header("TD", 21, 0, 1) + one + Byte(0xFF), shortStream,
       "TeleDisk records longer than 100 bytes: not read"},
      {"a stream that never ends", endless, shortStream, "TeleDisk records longer than 100 bytes: not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening td = Open(c.file, c.floppy);
    EXPECT_EQ(td.failure.reason, c.problem);
    EXPECT_EQ(td.failure.status, kUnknownMedia);
    EXPECT_EQ(td.image, nullptr);
  }
  // A header whose CRC does not match is not TeleDisk's.
  std::string header = Header("TD", 21, 0, 1);
  header[5] ^= 1;
  WriteBytes(t_ / "bad.td0", 0, header + one + Byte(0xFF));
  EXPECT_FALSE(LooksLikeTeleDisk(*OpenSource(t_ / "bad.td0")));
}

TEST_F(TeleDisk, TheDiskTakesItsRoomFromTheRunsBudget) {
  const std::string a(128, 'a');
  const std::string file = Header("TD", 21, 0, 1) + TrackHeader(2, 0, 0) + SectorRecord(0, 0, 1, 0, 0, a, Byte(0) + a) +
                           SectorRecord(0, 0, 2, 0, 0, a, Byte(0) + a) + Byte(0xFF);
  ContainerLimits limits;
  limits.maxInflatedBytes = 300;
  EXPECT_EQ(Open(file, {}, limits).failure.reason, "TeleDisk image larger than 300 bytes is not supported");
  limits.maxInflatedBytes = 1000;
  limits.budget = std::make_shared<MemoryBudget>(1000);
  const Opening held = Open(file, {}, limits);
  ASSERT_NE(held.image, nullptr);
  EXPECT_EQ(limits.budget->TakeUpTo(1000), 1000u - 256);
}

// The built program: the same listing as the raw floppy, the format on
// the drives report, and a missing FAT or directory sector a read fault.
TEST_F(TeleDisk, TheProgramListsTheImagesAsTheRawFloppy) {
  const std::string image = MakeFloppy(t_, "floppy.img");
  const std::string raw = ReadWhole(image);
  Tool({"dsktrans", "-itype", "raw", "-otype", "tele", image, t_ / "normal.td0"});
  WriteBytes(t_ / "advanced.td0", 0, TeleDiskAdvanced(ReadWhole(t_ / "normal.td0")));
  Tool({"gzip", "-k", t_ / "advanced.td0"});
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', image)});
  ASSERT_EQ(expected.status, 0);
  for (const char* name : {"normal.td0", "advanced.td0", "advanced.td0.gz"}) {
    SCOPED_TRACE(name);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', t_ / name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, "");
  }
  const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t_ / "advanced.td0.gz")});
  EXPECT_EQ(report.status, 0);
  EXPECT_NE(report.out.find("A: image " + t_ / "advanced.td0.gz" +
                            ", gzip, TeleDisk 2.1, advanced compression, 80 cylinders, 2 heads, 18 sectors of 512 "
                            "bytes, 0 sectors missing, FAT12 file system"),
            std::string::npos)
      << report.out;
}

TEST_F(TeleDisk, AMissingFatOrDirectorySectorIsAReadFault) {
  const std::string image = MakeFloppy(t_, "floppy.img");
  const std::string raw = ReadWhole(image);
  const Outcome expected = RunQuennet({"a:"}, {DriveVar('A', image)});
  ASSERT_EQ(expected.status, 0);
  // A file's data sector missing: never read, the listing is whole.
  // Sector 300 (cylinder 8, head 0, sector 13) is in KEEN.EXE's data.
  WriteBytes(t_ / "data.td0", 0, FromRaw(raw, {{8, 0, 13}}, {{8, 0, 14}}));
  const Outcome data = RunQuennet({"a:"}, {DriveVar('A', t_ / "data.td0")});
  EXPECT_EQ(data.status, 0);
  EXPECT_EQ(data.out, expected.out);
  const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t_ / "data.td0")});
  EXPECT_NE(report.out.find("TeleDisk 2.1, 80 cylinders, 2 heads, 18 sectors of 512 bytes, 2 sectors missing, FAT12"),
            std::string::npos)
      << report.out;
  // The first FAT's first sector (sector 2 of the disk), then the root
  // directory's first (sector 20: cylinder 0, head 1, sector 2).
  const struct {
    std::tuple<int, int, int> missing;
    std::int16_t mount, root;
    const char* problem;
  } cases[] = {
      {{0, 0, 2}, kReadFault, kReadFault, "A: cannot be used: the first FAT cannot be read"},
      {{0, 1, 2}, kDosSuccess, kReadFault, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::get<1>(c.missing));
    const std::string file = FromRaw(raw, {c.missing});
    const Opening td = Open(file);
    ASSERT_NE(td.image, nullptr);
    std::unique_ptr<Volume> volume;
    VolumePlace place;
    EXPECT_EQ(FindVolume(td.image, 0, volume, place), c.mount);
    if (c.mount == kDosSuccess) {
      VolumeListing root;
      EXPECT_EQ(volume->ReadRoot(root), c.root);
    }
    WriteBytes(t_ / "meta.td0", 0, file);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', t_ / "meta.td0")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Drive/path not accessible\r\n");
    if (c.problem != nullptr) {
      const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t_ / "meta.td0")});
      EXPECT_NE(report.out.find(c.problem), std::string::npos) << report.out;
      EXPECT_EQ(report.out,
                std::string(c.problem) + " (image " + (t_ / "meta.td0") +
                    ", TeleDisk 2.1, 80 cylinders, 2 heads, 18 sectors of 512 bytes, 1 sector missing)\r\n");
      EXPECT_EQ(report.status, 1);
    }
  }
}

}  // namespace
}  // namespace quennet
