#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "drives/dos_status.h"
#include "formats/cdrom/raw_sectors.h"
#include "formats/cue/cue_sheet.h"
#include "support/cd_images.h"

namespace quennet {
namespace {

using testing::CueSheetFor;
using testing::RawSectorsOf;

// Bytes held in memory; every read fails once Fail() is called.
class BytesSource : public ByteSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (failing_ || offset > bytes_.size() || bytes_.size() - offset < size) return false;
    std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  std::uint64_t Size() const override { return bytes_.size(); }
  void Fail() { failing_ = true; }

 private:
  std::string bytes_;
  bool failing_ = false;
};

// 2048-byte sectors where no two bytes a sector or a few apart are alike,
// so that any misplaced byte shows.
std::string Pattern(std::size_t sectors) {
  std::string bytes(sectors * kCdSectorBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

constexpr std::size_t kSectors = 70;  // more than one base read of 64 raw sectors

TEST(RawSectorSource, ReadsTheUserDataAcrossSectorsAndBaseReads) {
  const std::string iso = Pattern(kSectors);
  const std::uint64_t end = iso.size();
  struct Read {
    std::uint64_t offset;
    std::size_t size;
  };
  const Read reads[] = {
      {0, 2048},                     // one sector
      {5, 10},                       // within one
      {2040, 16},                    // across a boundary
      {3 * 2048 - 1, 2 * 2048 + 2},  // a byte of each end sector, two whole between
      {0, iso.size()},               // all of it
      {end - 2048 - 100, 2148},      // up to the last byte
  };
  for (int mode : {1, 2}) {
    for (std::uint64_t start : {0u, 1000u}) {
      for (std::uint32_t perRead : {kRawSectorsPerRead, 3u}) {
        auto base = std::make_shared<BytesSource>(std::string(start, '\x5A') + RawSectorsOf(iso, mode));
        const RawSectorSource source(base, start, mode == 1 ? 16 : 24, perRead);
        ASSERT_EQ(source.Size(), iso.size());
        for (const Read& r : reads) {
          std::string got(r.size, '\0');
          ASSERT_TRUE(source.ReadAt(r.offset, got.data(), got.size()))
              << "mode " << mode << " start " << start << " at " << r.offset;
          EXPECT_TRUE(got == iso.substr(r.offset, r.size)) << "mode " << mode << " start " << start << " per read "
                                                           << perRead << " at " << r.offset << "+" << r.size;
        }
      }
    }
  }
}

TEST(RawSectorSource, HoldsWholeRawSectorsOnly) {
  const std::string raw = RawSectorsOf(Pattern(4), 1);
  struct Case {
    const char* what;
    std::size_t bytes;  // of raw, from its start
    std::uint64_t start;
    std::uint32_t dataOffset;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"four raw sectors", raw.size(), 0, 16, 4 * 2048},
      {"the last one cut", raw.size() - 1, 0, 16, 3 * 2048},
      {"from the second on", raw.size(), kRawSectorBytes, 16, 3 * 2048},
      {"a start at the end", raw.size(), raw.size(), 16, 0},
      {"a start past the end", raw.size(), raw.size() + 1, 16, 0},
      {"user data at the sector's end", raw.size(), 0, kRawSectorBytes - kCdSectorBytes, 4 * 2048},
      {"user data past the sector's end", raw.size(), 0, kRawSectorBytes - kCdSectorBytes + 1, 0},
  };
  for (const Case& c : cases) {
    const RawSectorSource source(std::make_shared<BytesSource>(raw.substr(0, c.bytes)), c.start, c.dataOffset);
    EXPECT_EQ(source.Size(), c.size) << c.what;
    // Its last byte can be read, the next cannot.
    char byte;
    if (c.size > 0) {
      EXPECT_TRUE(source.ReadAt(c.size - 1, &byte, 1)) << c.what;
    }
    EXPECT_FALSE(source.ReadAt(c.size, &byte, 1)) << c.what;
  }
}

TEST(RawSectorSource, RefusesReadsPastItsEndOrThatItsBaseFails) {
  const std::string raw = RawSectorsOf(Pattern(4), 2);
  auto base = std::make_shared<BytesSource>(raw.substr(0, raw.size() - 1));  // the last raw sector cut
  const RawSectorSource source(base, 0, 24);
  const std::uint64_t size = 3 * 2048;
  std::string buffer(3 * 2048 + 1, '\0');
  // A sector whose raw position, times 2352, wraps round 2^64 to the
  // base's first bytes.
  const std::uint64_t wrapping = ((std::uint64_t{1} << 60) / 147 + 1) * kCdSectorBytes;
  const struct {
    std::uint64_t offset;
    std::size_t size;
  } pastTheEnd[] = {
      {size, 1}, {size - 10, 11}, {0, size + 1}, {std::numeric_limits<std::uint64_t>::max(), 1}, {wrapping, 1}};
  for (const auto& r : pastTheEnd) EXPECT_FALSE(source.ReadAt(r.offset, buffer.data(), r.size)) << r.offset;
  ASSERT_TRUE(source.ReadAt(size - 2048 - 1, buffer.data(), 2049));
  base->Fail();
  EXPECT_FALSE(source.ReadAt(10, buffer.data(), 100));
  EXPECT_FALSE(source.ReadAt(10, buffer.data(), 2 * 2048));
}

TEST(RawDataOffset, JudgesTheSectorOfTheFirstVolumeDescriptor) {
  const std::string mode1 = RawSectorsOf(Pattern(17), 1);
  const std::string mode2 = RawSectorsOf(Pattern(17), 2);
  // mode2 with byte at of raw sector 16 set to value.
  const auto sector16With = [&](std::size_t at, char value) {
    std::string raw = mode2;
    raw[16 * kRawSectorBytes + at] = value;
    return raw;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t start;
    std::uint32_t offset;
  };
  const Case cases[] = {
      {"mode 1", mode1, 0, 16},
      {"mode 2 form 1", mode2, 0, 24},
      {"mode 2 after other bytes", std::string(1000, '\0') + mode2, 1000, 24},
      {"mode 2 seen from the wrong start", std::string(1000, '\0') + mode2, 0, 0},
      {"form 2", sector16With(18, '\x28'), 0, 0},
      {"no sync pattern", sector16With(11, '\xFF'), 0, 0},
      {"mode 0", sector16With(15, '\0'), 0, 0},
      {"raw sector 16 cut", mode2.substr(0, mode2.size() - 1), 0, 0},
      {"a start past the end", mode2, mode2.size() + 1, 0},
      {"2048-byte sectors", Pattern(40), 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RawDataOffset(BytesSource(c.bytes), c.start), c.offset) << c.what;
}

// A cue sheet of one file whose first count - 1 tracks are audio, a
// minute each, and whose last is a MODE1/2352 data track.
std::string SheetOfTracks(int count) {
  std::string text = "FILE \"disc.bin\" BINARY\n";
  for (int n = 1; n <= count; ++n) {
    text += "  TRACK " + std::to_string(n) + (n < count ? " AUDIO\n" : " MODE1/2352\n");
    text += "    INDEX 01 " + std::to_string(n - 1) + ":00:00\n";
  }
  return text;
}

// sheet made exactly size bytes long with a REM line after its first line.
std::string PaddedTo(std::string sheet, std::size_t size) {
  const std::size_t afterFirstLine = sheet.find('\n') + 1;
  const std::string rem = "REM ";
  sheet.insert(afterFirstLine, rem + std::string(size - sheet.size() - rem.size() - 1, 'x') + "\n");
  return sheet;
}

TEST(CueSheet, ReadsTheFirstDataTrack) {
  struct Case {
    const char* what;
    std::string text;
    CueDataTrack track;
  };
  const Case cases[] = {
      {"a quoted name with spaces", CueSheetFor("Game Disc.bin", "MODE1/2352"), {"Game Disc.bin", 2352, 16, 0}},
      {"a bare name",
       "FILE game.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       {"game.bin", 2352, 24, 0}},
      {"MODE1/2048", CueSheetFor("game.iso", "MODE1/2048"), {"game.iso", 2048, 0, 0}},
      {"folders with slashes", CueSheetFor("discs/one/Game.bin", "MODE1/2352"), {"Game.bin", 2352, 16, 0}},
      {"folders with backslashes", CueSheetFor("C:\\Games\\Disc 1\\game.bin", "MODE1/2352"), {"game.bin", 2352, 16, 0}},
      {"a byte order mark, CRLF, lower case, tabs",
       "\xEF\xBB\xBF"
       "file \"a.bin\" binary\r\n\ttrack 01 mode2/2352\r\n\t\tindex 01 00:00:00\r\n",
       {"a.bin", 2352, 24, 0}},
      {"the lines that say nothing of places, a pregap and a postgap",
       "REM GENRE Game\nCATALOG 0000000000000\nCDTEXTFILE \"disc.cdt\"\nPERFORMER \"Someone\"\nTITLE \"A Game\"\n"
       "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    FLAGS DCP\n    ISRC ABCDE1234567\n"
       "    SONGWRITER \"Who\"\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n",
       {"game.bin", 2352, 16, 0}},
      {"a file's first track at 00:02:00",
       "FILE d.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:02:00\n",
       {"d.bin", 2352, 16, 150 * 2352}},
      {"after tracks of other sizes in its file",
       "FILE \"disc.bin\" BINARY\n"
       "  TRACK 01 CDG\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:10:00\n    INDEX 01 00:12:00\n"
       "  TRACK 03 MODE1/2352\n    INDEX 01 01:00:00\n",
       {"disc.bin", 2352, 16, 750 * 2448 + (4500 - 750) * 2352}},
      {"its own INDEX 00 before INDEX 01",
       "FILE \"disc.bin\" BINARY\n"
       "  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2048\n    PREGAP 00:01:00\n    INDEX 00 00:30:00\n    INDEX 01 00:32:00\n",
       {"disc.bin", 2048, 0, 2250 * 2336 + 150 * 2048}},
      {"in its own file after audio files",
       "FILE \"Track 01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 01 03:00:00\n"
       "FILE \"data.bin\" BINARY\n  TRACK 04 MODE1/2048\n    INDEX 01 00:02:00\n",
       {"data.bin", 2048, 0, 150 * 2048}},
      {"after a file of tracks that cannot be placed",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE9/9999\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 01:00:00\n"
       "FILE \"b.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n",
       {"b.bin", 2352, 16, 0}},
      {"a name holding quotes",
       CueSheetFor("Disc \"Special\".bin", "MODE1/2352"),
       {"Disc \"Special\".bin", 2352, 16, 0}},
      {"the first of two",
       CueSheetFor("one.bin", "MODE1/2048") + CueSheetFor("two.bin", "MODE1/2352"),
       {"one.bin", 2048, 0, 0}},
      {"kMaxCueTracks tracks",
       SheetOfTracks(kMaxCueTracks),
       {"disc.bin", 2352, 16, std::uint64_t{kMaxCueTracks - 1} * 4500 * 2352}},
      {"kMaxCueSheetBytes",
       PaddedTo(CueSheetFor("full.bin", "MODE1/2352"), kMaxCueSheetBytes),
       {"full.bin", 2352, 16, 0}},
  };
  for (const Case& c : cases) {
    CueDataTrack track{};
    ASSERT_EQ(ReadCueSheet(c.text, track).status, kDosSuccess) << c.what;
    EXPECT_EQ(track.fileName, c.track.fileName) << c.what;
    EXPECT_EQ(track.sectorBytes, c.track.sectorBytes) << c.what;
    EXPECT_EQ(track.dataOffset, c.track.dataOffset) << c.what;
    EXPECT_EQ(track.start, c.track.start) << c.what;
  }
}

TEST(CueSheet, RefusesWhatHoldsNoDataTrackItCanPlace) {
  const std::string audio = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no data track", "FILE \"a.bin\" BINARY\n" + audio +
                            "  TRACK 02 MODE2/2048\n    INDEX 01 01:00:00\n"
                            "  TRACK 03 MODE2/2336\n    INDEX 01 02:00:00\n"},
      {"the data track in a WAVE file", "FILE \"d.wav\" WAVE\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"a FILE of no type", "FILE \"d.bin\"\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"the data track before any FILE",
       "TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n" + CueSheetFor("a.bin", "MODE1/2352")},
      {"a name of ..", CueSheetFor("..", "MODE1/2352")},
      {"a name ending in ..", CueSheetFor("discs/..", "MODE1/2352")},
      {"a name of .", CueSheetFor("discs\\.", "MODE1/2352")},
      {"an empty name", CueSheetFor("", "MODE1/2352")},
      {"a name ending in a slash", CueSheetFor("discs/", "MODE1/2352")},
      {"a NUL in the name", CueSheetFor(std::string_view("a\0.bin", 6), "MODE1/2352")},
      {"a name without its closing quote",
       "FILE \"a.bin\" BINARY\n" + audio + "FILE \"d.bin BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"an unknown mode before it in its file",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2352\n    INDEX 01 01:00:00\n"},
      {"a track before it without INDEX 01",
       "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
       "  TRACK 02 MODE1/2352\n    INDEX 01 01:00:00\n"},
      {"its INDEX 01 missing",
       "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 05:00:00\n"
       "FILE \"b.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n"},
      {"INDEX 00 after INDEX 01",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    INDEX 00 00:02:00\n"},
      {"INDEX 01 twice",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    INDEX 01 00:02:00\n"},
      {"an index going back in its track",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:02:00\n    INDEX 02 00:01:00\n"},
      {"a track beginning before the index before it",
       "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    INDEX 02 03:00:00\n"
       "  TRACK 02 MODE1/2352\n    INDEX 01 01:00:00\n"},
      {"an index number past 99",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    INDEX 100 00:02:00\n"},
      {"60 seconds", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:60:00\n"},
      {"75 frames", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:75\n"},
      {"no position", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01\n"},
      {"a position without minutes", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 :00:00\n"},
      {"a letter in a position", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 1a:00:00\n"},
      {"minutes past 64 bits", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 99999999999999999999:00:00\n"},
      {"frames past 64 bits", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 100000000000000000:00:00\n"},
      {"bytes past 64 bits", "FILE a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 100000000000000:00:00\n"},
      {"the bytes of the tracks before it past 64 bits",
       "FILE a.bin BINARY\n" + audio + "  TRACK 02 MODE1/2352\n    INDEX 01 100000000000000:00:00\n"},
      {"more than kMaxCueTracks tracks", SheetOfTracks(kMaxCueTracks + 1)},
      {"track numbers that do not rise",
       "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2352\n    INDEX 01 01:00:00\n"},
      {"a track numbered 0", "FILE \"a.bin\" BINARY\n  TRACK 00 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"a track without a number", "FILE \"a.bin\" BINARY\n  TRACK MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"more than kMaxCueSheetBytes", PaddedTo(CueSheetFor("full.bin", "MODE1/2352"), kMaxCueSheetBytes + 1)},
      {"no text", std::string(100, '\0')},
  };
  for (const auto& c : cases) {
    CueDataTrack track{};
    EXPECT_EQ(ReadCueSheet(c.text, track).status, kUnknownMedia) << c.what;
  }
}

// The disc address of the data track, less the sectors of earlier files:
// the sessions' gaps, the pregaps in the file or the sheet, the first
// track's pregap before the disc's sector 0.
TEST(CueSheet, PlacesTheDataTrackOnTheDisc) {
  const std::string audio = "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const std::string data = "FILE d.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  const struct {
    const char* what;
    std::string text;
    int session;
    std::int64_t addressInFiles;
    std::size_t earlierFiles;
  } cases[] = {
      {"the first track", CueSheetFor("d.bin", "MODE1/2352"), 1, 0, 0},
      {"the first track, its pregap in the file",
       "FILE d.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n", 1, 0, 0},
      {"after audio in one file", audio + "  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n", 1, 300, 0},
      {"a second session in one file", audio + "REM SESSION 02\n  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n", 2,
       11'700, 0},
      {"its pregap in the file",
       audio + "REM SESSION 02\n  TRACK 02 MODE1/2048\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n", 2, 11'700, 0},
      {"a second session in its own file",
       audio + "REM SESSION 02\nFILE d.bin BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n", 2, 11'400, 1},
      {"a PREGAP and a POSTGAP",
       audio + "  POSTGAP 00:01:00\nFILE d.bin BINARY\n  TRACK 02 MODE1/2352\n    PREGAP 00:02:00\n"
               "    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n",
       1, 225, 1},
      {"the first track's PREGAP",
       "FILE a.bin BINARY\n  TRACK 01 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2352\n    INDEX 01 00:01:00\n",
       1, 75, 0},
      // Of two data sessions, the last's track holds the disc's volume.
      {"a second data session", data + "REM SESSION 02\n  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n", 2, 11'700, 0},
      {"a second data session after the data track's POSTGAP",
       data + "    POSTGAP 00:02:00\nREM SESSION 02\nFILE e.bin BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n",
       2, 11'550, 1},
      {"two data tracks of one session", data + "  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n", 1, 0, 0},
      {"a second session not placed", data + "REM SESSION 02\n  TRACK 02 MODE1/2352\n    INDEX 00 00:04:00\n", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CueDataTrack track{};
    CueDiscPlace place;
    ASSERT_EQ(ReadCueSheet(c.text, track, &place).status, kDosSuccess);
    EXPECT_EQ(place.session, c.session);
    EXPECT_EQ(place.addressInFiles, c.addressInFiles);
    EXPECT_EQ(place.earlierFiles.size(), c.earlierFiles);
  }
}

TEST(CueSheet, IsToldFromAnImageByItsBytes) {
  std::string iso(16 * 2048, '\0');
  iso +=
      "\x01"
      "CD001\x01";
  std::string boot(512, '\0');
  boot.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
  boot[510] = '\x55';
  boot[511] = '\xAA';
  const std::string sheet = CueSheetFor("game.bin", "MODE1/2352");
  const struct {
    const char* what;
    std::string bytes;
    bool sheet;
  } cases[] = {
      {"a cue sheet", sheet, true},
      {"one with a byte order mark, CRLF, tabs and a UTF-8 name",
       "\xEF\xBB\xBF"
       "file \"Spiel \xC3\x9C.bin\" binary\r\n\ttrack 01 mode1/2352\r\n",
       true},
      {"an ISO image's first bytes", iso, false},
      {"a FAT boot sector", boot, false},
      {"raw sectors", RawSectorsOf(sheet, 1), false},
      {"a cue sheet with an escape byte", sheet + "REM \x1B[2J\n", false},
      {"a cue sheet with a DEL byte", sheet + "REM \x7F\n", false},
      {"no TRACK line", "FILE \"game.bin\" BINARY\n  INDEX 01 00:00:00\n", false},
      {"no FILE line", "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", false},
      {"the words inside lines only", "REM FILE \"game.bin\" BINARY\nREM TRACK 01 MODE1/2352\n", false},
      {"nothing", "", false},
      {"more than kMaxCueSheetBytes", PaddedTo(sheet, kMaxCueSheetBytes + 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeCueSheet(c.bytes), c.sheet) << c.what;
}

}  // namespace
}  // namespace quennet
