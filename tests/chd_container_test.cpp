// The CHD reader on files chdman makes from FAT volumes and CD images made
// here, read back byte for byte; version 3 and 4 files, which chdman no
// longer writes, are built here; damaged ones are patched here.
#include "formats/chd/chd_container.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/container_opening.h"
#include "formats/chd/chd_map.h"
#include "media/file_source.h"
#include "platform/file.h"
#include "support/cd_images.h"
#include "support/container_reads.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::Be;
using testing::ExpectDiskHolds;
using testing::Pattern;
using testing::ReadBytes;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::Truncate;
using testing::WatchedFile;
using testing::WriteBytes;

class NoBacking : public BackingFiles {
 public:
  DiskResult Open(std::string_view) override { return Unreadable("no backing files here"); }
};

Opening Open(const std::string& path, const ContainerLimits& limits = {}, const ChdLimits& chd = {},
             std::vector<ChdTrack>* tracks = nullptr) {
  NoBacking none;
  return OpenChd(std::make_shared<WatchedFile>(path), none, limits, chd, tracks);
}

// A FAT volume of 4 MiB with files whose data every codec handles in its
// own way: text, noise, runs of one byte, and a pattern to its last byte.
std::string MakeFatDisk(const TempFolder& dir) {
  const std::string raw = dir / "disk.img";
  Tool({"mkfs.fat", "-C", raw, "4096"});
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7) + " lines of a file\n";
  WriteBytes(dir / "text.txt", 0, text);
  WriteBytes(dir / "noise.bin", 0, Pattern(300000, 1));
  Tool({"mcopy", "-i", raw, dir / "text.txt", "::TEXT.TXT"});
  Tool({"mcopy", "-i", raw, dir / "noise.bin", "::NOISE.BIN"});
  WriteBytes(raw, 3 * 1024 * 1024, std::string(100000, 'x'));
  WriteBytes(raw, 4 * 1024 * 1024 - 700, Pattern(700, 3));
  return raw;
}

std::string Chdman(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"chdman"};
  all.insert(all.end(), args.begin(), args.end());
  return Tool(all);
}

TEST(ChdContainer, HardDisksOfEveryCodecReadBackByteForByte) {
  TempFolder t;
  const std::string raw = MakeFatDisk(t);
  const std::string expected = ReadWhole(raw);
  for (const char* codecs : {"none", "zlib", "lzma", "huff", "flac", "lzma,zlib,huff,flac", "raw"}) {
    SCOPED_TRACE(codecs);
    const std::string chd = t / (std::string(codecs) + ".chd");
    if (std::string(codecs) == "raw") {
      // createraw: hunks of 8 KiB in units of 4 KiB, no geometry.
      Chdman({"createraw", "-i", raw, "-o", chd, "-hs", "8192", "-us", "4096"});
    } else {
      Chdman({"createhd", "-i", raw, "-o", chd, "-c", codecs});
    }
    auto file = std::make_shared<WatchedFile>(chd);
    NoBacking none;
    const Opening c = OpenChd(file, none, ContainerLimits{});
    ASSERT_TRUE(c.image) << c.failure.reason;
    EXPECT_EQ(c.Kind(), "CHD 5, hard disk");
    ExpectDiskHolds(*c.image, expected, 4096);
    EXPECT_EQ(file->ReadsOutside(), 0);
  }
}

// An ISO of a few folders and files, padded to whole 2048-byte sectors.
std::string MakeIso(const TempFolder& t) {
  Tool({"mkdir", "-p", t / "tree/GAME/DATA"});
  WriteBytes(t / "tree/README.TXT", 0, "read me\n");
  WriteBytes(t / "tree/GAME/GAME.EXE", 0, Pattern(150000, 4));
  WriteBytes(t / "tree/GAME/DATA/LEVEL1.DAT", 0, std::string(90000, 'L'));
  const std::string iso = t / "disc.iso";
  Tool({"genisoimage", "-quiet", "-V", "CHDDISC", "-o", iso, t / "tree"});
  return iso;
}

TEST(ChdContainer, CdTracksOfEveryCodecGiveTheDiscsSectors) {
  TempFolder t;
  const std::string iso = MakeIso(t);
  const std::string expected = ReadWhole(iso);
  WriteBytes(t / "mode1.bin", 0, testing::RawSectorsOf(expected, 1));
  WriteBytes(t / "mode1.cue", 0, testing::CueSheetFor("mode1.bin", "MODE1/2352"));
  WriteBytes(t / "mode2.bin", 0, testing::RawSectorsOf(expected, 2));
  WriteBytes(t / "mode2.cue", 0, testing::CueSheetFor("mode2.bin", "MODE2/2352"));
  // A sheet that says mode 1 of mode 2 sectors: their headers tell.
  WriteBytes(t / "mislabelled.cue", 0, testing::CueSheetFor("mode2.bin", "MODE1/2352"));
  // Rips with their error correction, which chdman's cdlz and cdzl take
  // out and the reader makes again before the hunk's CRC.
  WriteBytes(t / "ripped1.bin", 0, testing::WithErrorCorrection(testing::RawSectorsOf(expected, 1)));
  WriteBytes(t / "ripped1.cue", 0, testing::CueSheetFor("ripped1.bin", "MODE1/2352"));
  WriteBytes(t / "ripped2.bin", 0, testing::WithErrorCorrection(testing::RawSectorsOf(expected, 2)));
  WriteBytes(t / "ripped2.cue", 0, testing::CueSheetFor("ripped2.bin", "MODE2/2352"));
  struct Case {
    std::string input, codecs;  // no codecs: chdman's own choice
  };
  for (const Case& c :
       {Case{iso, "cdlz"}, Case{iso, "cdzl"}, Case{iso, "cdfl"}, Case{iso, "none"},
        Case{t / "mode1.cue", "cdlz,cdzl,cdfl"}, Case{t / "mode1.cue", "cdzl"}, Case{t / "mode2.cue", "cdlz"},
        Case{t / "mode2.cue", "cdfl"}, Case{t / "mislabelled.cue", "cdzl"}, Case{t / "ripped1.cue", ""},
        Case{t / "ripped1.cue", "cdzl"}, Case{t / "ripped2.cue", ""}, Case{t / "ripped2.cue", "cdzl"}}) {
    SCOPED_TRACE(c.input + " " + c.codecs);
    const std::string chd = t / "disc.chd";
    if (c.codecs.empty()) {
      Chdman({"createcd", "-f", "-i", c.input, "-o", chd});
    } else {
      Chdman({"createcd", "-f", "-i", c.input, "-o", chd, "-c", c.codecs});
    }
    auto file = std::make_shared<WatchedFile>(chd);
    NoBacking none;
    std::vector<ChdTrack> tracks;
    const Opening opened = OpenChd(file, none, ContainerLimits{}, ChdLimits{}, &tracks);
    ASSERT_TRUE(opened.image) << opened.failure.reason;
    EXPECT_EQ(opened.Kind(), "CHD 5, CD-ROM, track 1 of 1");
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].DataFrames(), expected.size() / 2048);
    ExpectDiskHolds(*opened.image, expected, 2048 * 8);
    EXPECT_EQ(file->ReadsOutside(), 0);
  }
}

// Audio first, the data in track 2: the drive is track 2, its sectors
// counted from its own start; the track list tells where it lies.
TEST(ChdContainer, TheFirstDataTrackIsTheDrive) {
  TempFolder t;
  const std::string iso = MakeIso(t);
  const std::string expected = ReadWhole(iso);
  WriteBytes(t / "audio.bin", 0, Pattern(301 * 2352, 5));  // 301 frames: padded in the CHD to 304
  WriteBytes(t / "data.bin", 0, testing::RawSectorsOf(expected, 1));
  WriteBytes(t / "extra.cue", 0,
             "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "FILE \"data.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n");
  Chdman({"createcd", "-i", t / "extra.cue", "-o", t / "extra.chd"});
  std::vector<ChdTrack> tracks;
  const Opening c = Open(t / "extra.chd", {}, {}, &tracks);
  ASSERT_TRUE(c.image) << c.failure.reason;
  EXPECT_EQ(c.Kind(), "CHD 5, CD-ROM, track 2 of 2");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].type, "AUDIO");
  EXPECT_EQ(tracks[1].type, "MODE1_RAW");
  EXPECT_EQ(tracks[1].chdFrame, 304u);
  EXPECT_EQ(tracks[1].discFrame, 301u);
  // Its sectors' headers count from the disc's first data sector, as a
  // single track's do: that is where they say it begins.
  EXPECT_EQ(tracks[1].headerAddress, 0);
  EXPECT_EQ(tracks[0].headerAddress, -1);
  ExpectDiskHolds(*c.image, expected, 2048 * 8);
}

// Threads that read one disk at once, through a cache of two hunks, each
// get the bytes they asked for.
TEST(ChdContainer, SeveralThreadsReadOneDisk) {
  TempFolder t;
  const std::string raw = MakeFatDisk(t);
  const std::string expected = ReadWhole(raw);
  Chdman({"createhd", "-i", raw, "-o", t / "disk.chd", "-c", "lzma,zlib,huff,flac"});
  ChdLimits chd;
  chd.cachedHunks = 2;
  const Opening c = Open(t / "disk.chd", {}, chd);
  ASSERT_TRUE(c.image) << c.failure.reason;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      std::string piece(3000, '\0');
      for (std::uint64_t at = static_cast<std::uint64_t>(n) * 977; at + piece.size() <= expected.size(); at += 7001) {
        if (!c.image->ReadAt(at, piece.data(), piece.size()) || piece != expected.substr(at, piece.size())) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ChdTracks, MetadataGivesTheTracksOrWhyNot) {
  const std::uint32_t cht2 = FourCc("CHT2"), chtr = FourCc("CHTR");
  const std::string data = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1001 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
  const std::string audio = "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:150 PGTYPE:VAUDIO PGSUB:RW POSTGAP:0";
  const std::string data3 = "TRACK:3 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:500 PREGAP:150 PGTYPE:MODE2 PGSUB:RW POSTGAP:2";
  struct Case {
    const char* name;
    std::vector<ChdMetadata> metadata;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"three tracks out of order", {{cht2, data3}, {cht2, data}, {cht2, audio}}, ""},
      {"the first form", {{chtr, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:20"}}, ""},
      {"GD-ROM", {{FourCc("CHGD"), data}}, "a GD-ROM CHD"},
      {"binary", {{FourCc("CHCD"), "x"}}, "a CHD with CD metadata of the first, binary kind"},
      {"a track missing", {{cht2, data}, {cht2, data3}}, "damaged CHD track metadata"},
      {"no frames",
       {{cht2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"}},
       "damaged CHD track metadata"},
      {"a held pregap past the frames",
       {{cht2, "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:11 PGTYPE:VAUDIO PGSUB:RW POSTGAP:0"}},
       "damaged CHD track metadata"},
      {"more frames than the CHD",
       {{cht2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:5000 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"}},
       "CHD tracks of more frames than the CHD holds"},
      {"too many tracks", {{cht2, data}, {cht2, audio}, {cht2, data3}, {cht2, data3}}, "a CHD of more than 3 tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChdTrack> tracks;
    EXPECT_EQ(ReadChdTracks(c.metadata, 2000, 3, tracks).reason, c.problem);
  }
  std::vector<ChdTrack> tracks;
  ASSERT_EQ(ReadChdTracks(cases[0].metadata, 2000, 3, tracks).reason, "");
  ASSERT_EQ(tracks.size(), 3u);
  // Each track padded to 4 frames; a held pregap is in the track's frames,
  // another lies between the tracks on the disc.
  EXPECT_EQ(tracks[1].chdFrame, 1004u);
  EXPECT_EQ(tracks[1].FirstDataFrame(), 1154u);
  EXPECT_EQ(tracks[1].discFrame, 1151u);
  EXPECT_FALSE(tracks[1].IsData());
  EXPECT_EQ(tracks[2].chdFrame, 1304u);
  EXPECT_EQ(tracks[2].discFrame, 1001u + 300u + 150u);
  EXPECT_EQ(tracks[2].dataOffset, 24u);
  EXPECT_EQ(tracks[2].DataFrames(), 500u);
}

// A version 3 or 4 file as MAME wrote them: the header, 16 bytes of map a
// hunk, the hunks (raw deflate, stored, eight bytes repeated, a copy of
// another), then the disk's geometry as metadata.
std::string OldChd(int version, const std::string& data, std::uint32_t hunkBytes, const std::string& tag = "GDDD",
                   const std::string& about = "CYLS:8,HEADS:16,SECS:32,BPS:512") {
  const std::uint32_t hunks = static_cast<std::uint32_t>((data.size() + hunkBytes - 1) / hunkBytes);
  const std::uint32_t headerBytes = version == 3 ? 120 : 108;
  std::string map, body;
  const std::uint64_t bodyStart = headerBytes + std::uint64_t{hunks} * 16;
  for (std::uint32_t h = 0; h < hunks; ++h) {
    std::string hunk = data.substr(std::size_t{h} * hunkBytes, hunkBytes);
    hunk.resize(hunkBytes, '\0');
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(hunk.data()), hunkBytes));
    std::uint64_t offset = bodyStart + body.size();
    std::uint32_t length = hunkBytes;
    int type = 2;
    if (hunk == std::string(hunkBytes, hunk[0])) {
      type = 3;
      offset = 0;
      for (int i = 0; i < 8; ++i) offset = (offset << 8) | static_cast<unsigned char>(hunk[0]);
      length = 0;
    } else if (h > 0 && hunk == data.substr(0, hunkBytes)) {
      type = 4;
      offset = 0;
      length = 0;
    } else if (h % 2 == 0) {
      z_stream z{};
      deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      std::string packed(hunkBytes * 2, '\0');
      z.next_in = reinterpret_cast<Bytef*>(hunk.data());
      z.avail_in = hunkBytes;
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
      type = 1;
      length = static_cast<std::uint32_t>(packed.size());
      body += packed;
    } else {
      body += hunk;
    }
    map += Be(offset, 8) + Be(crc, 4) + Be(length & 0xFFFF, 2) + Be(length >> 16, 1) + Be(type, 1);
  }
  const std::uint64_t metadataAt = bodyStart + body.size();
  const std::string metadata = tag + Be(about.size() + 1, 4) + Be(0, 8) + about + std::string(1, '\0');
  std::string header = "MComprHD" + Be(headerBytes, 4) + Be(version, 4) + Be(0, 4) + Be(1, 4) + Be(hunks, 4) +
                       Be(data.size(), 8) + Be(metadataAt, 8);
  if (version == 3) {
    header += std::string(32, '\0') + Be(hunkBytes, 4) + std::string(40, '\0');
  } else {
    header += Be(hunkBytes, 4) + std::string(60, '\0');
  }
  return header + map + body + metadata;
}

TEST(ChdContainer, VersionsThreeAndFourAreRead) {
  TempFolder t;
  const std::string raw = MakeFatDisk(t);
  std::string data = ReadWhole(raw);
  // A hunk like the first, for a copy.
  data.replace(8 * 4096, 4096, data.substr(0, 4096));
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    const std::string chd = t / "old.chd";
    WriteBytes(chd, 0, OldChd(version, data, 4096));
    const Opening c = Open(chd);
    ASSERT_TRUE(c.image) << c.failure.reason;
    EXPECT_EQ(c.Kind(), "CHD " + std::to_string(version) + ", hard disk");
    ExpectDiskHolds(*c.image, data, 4096);
    Tool({"rm", chd});
  }
}

// A version 4 CD: frames of 2,448 bytes, the 2048-byte sectors of a
// MODE1 track at their start.
TEST(ChdContainer, AVersionFourCdIsItsTrack) {
  TempFolder t;
  const std::string iso = ReadWhole(MakeIso(t));
  const std::size_t sectors = iso.size() / 2048;
  std::string frames;
  for (std::size_t i = 0; i < sectors; ++i) frames += iso.substr(i * 2048, 2048) + std::string(2448 - 2048, '\0');
  const std::string about = "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:" + std::to_string(sectors);
  WriteBytes(t / "old.chd", 0, OldChd(4, frames, 4 * 2448, "CHTR", about));
  const Opening c = Open(t / "old.chd");
  ASSERT_TRUE(c.image) << c.failure.reason;
  EXPECT_EQ(c.Kind(), "CHD 4, CD-ROM, track 1 of 1");
  ExpectDiskHolds(*c.image, iso, 2048 * 4);
}

// A child made against a parent reads its unchanged hunks from the parent,
// which is found in its folder by SHA-1 among other .chd files.
TEST(ChdContainer, AChildReadsItsParentFoundByItsSha1) {
  TempFolder t;
  const std::string raw = MakeFatDisk(t);
  const std::string parentData = ReadWhole(raw);
  Chdman({"createhd", "-i", raw, "-o", t / "b-parent.chd"});
  WriteBytes(raw, 1024 * 1024, Pattern(50000, 9));
  const std::string childData = ReadWhole(raw);
  Chdman({"createhd", "-i", raw, "-o", t / "c-child.chd", "-op", t / "b-parent.chd"});
  // Another CHD, looked at first and not it.
  Chdman({"createhd", "-i", raw, "-o", t / "a-other.chd", "-c", "zlib"});
  const int folder = OpenFolder(kWorkingFolder, t.Path().c_str());
  ASSERT_GE(folder, 0);
  auto open = [&](const ContainerLimits& limits) {
    return OpenDisk(std::make_shared<FileSource>(OpenForReading(folder, "c-child.chd")), folder, limits);
  };
  const Opening found = open({});
  ASSERT_TRUE(found.image) << found.failure.reason;
  ExpectDiskHolds(*found.image, childData, 4096);
  EXPECT_NE(parentData, childData);

  // Looking at one file only finds the other one.
  ContainerLimits one;
  one.maxCandidates = 1;
  EXPECT_EQ(open(one).failure.reason, "not among the first 1 .chd files of its folder");
  // A chain of one image has no room for a parent.
  ContainerLimits alone;
  alone.maxChain = 1;
  EXPECT_EQ(open(alone).failure.reason, "a chain of backing files longer than 1 images");
  Tool({"rm", t / "b-parent.chd"});
  const Opening missing = open({});
  EXPECT_FALSE(missing.image);
  EXPECT_TRUE(missing.failure.reason.starts_with("the parent CHD (SHA-1 ")) << missing.failure.reason;
  CloseDescriptor(folder);
}

// A hunk whose bytes are damaged fails its read; a header, map or
// metadata that leads outside the file, or a codec not read, is refused.
TEST(ChdContainer, DamageIsTold) {
  TempFolder t;
  const std::string raw = MakeFatDisk(t);
  const std::string chd = t / "disk.chd";
  Chdman({"createhd", "-i", raw, "-o", chd, "-c", "lzma,zlib"});
  const std::string good = ReadWhole(chd);
  auto restore = [&] {
    WriteBytes(chd, 0, good);
    Truncate(chd, good.size());
  };

  // A byte in the middle of the compressed hunks.
  WriteBytes(chd, 124 + 2000, std::string(1, static_cast<char>(good[124 + 2000] ^ 0x55)));
  {
    const Opening c = Open(chd);
    ASSERT_TRUE(c.image) << c.failure.reason;
    std::string all(c.image->Size(), '\0');
    EXPECT_FALSE(c.image->ReadAt(0, all.data(), all.size()));
  }
  restore();
  struct Case {
    const char* name;
    std::uint64_t at;
    std::string bytes;
    std::string problem;
  };
  for (const Case& c : {
           Case{"zstd", 16, "zstd", "CHD hunks compressed with zstd"},
           Case{"version 2", 12, Be(2, 4), "CHD version 2"},
           Case{"map outside", 40, Be(good.size() + 5, 8), "a damaged CHD hunk map"},
           Case{"metadata outside", 48, Be(good.size() - 4, 8), "damaged CHD metadata"},
           Case{"huge hunks", 56, Be(64u << 20, 4), "CHD hunks of 64 MiB, more than 1 MiB"},
       }) {
    SCOPED_TRACE(c.name);
    WriteBytes(chd, c.at, c.bytes);
    EXPECT_EQ(Open(chd).failure.reason, c.problem);
    restore();
  }
  // Cut anywhere, it never reads outside.
  for (const std::uint64_t size : {std::uint64_t{10}, std::uint64_t{124}, std::uint64_t{200}, good.size() - 1}) {
    SCOPED_TRACE(size);
    Truncate(chd, size);
    auto file = std::make_shared<WatchedFile>(chd);
    NoBacking none;
    const Opening c = OpenChd(file, none, ContainerLimits{});
    if (c.image) {
      std::string all(c.image->Size(), '\0');
      c.image->ReadAt(0, all.data(), all.size());
    }
    EXPECT_EQ(file->ReadsOutside(), 0);
    restore();
  }
  // The map and the hunks kept take the budget's room.
  ContainerLimits small;
  small.budget = std::make_shared<MemoryBudget>(10000);
  EXPECT_EQ(Open(chd, small).failure.reason, "the images' tables and inflated data take more than 10000 bytes in all");
}

// A version 5 file with no codecs: the header, then a map of 4 bytes a
// hunk (all 0: hunks never written) for the hunks its size counts, at
// most 4.
std::string PlainChd5(std::uint64_t logicalBytes, std::uint32_t hunkBytes, std::uint32_t unitBytes) {
  const std::uint64_t hunks = logicalBytes / hunkBytes + (logicalBytes % hunkBytes != 0);
  return "MComprHD" + Be(124, 4) + Be(5, 4) + std::string(16, '\0') + Be(logicalBytes, 8) + Be(124, 8) + Be(0, 8) +
         Be(hunkBytes, 4) + Be(unitBytes, 4) + std::string(60, '\0') +
         std::string(4 * std::min<std::uint64_t>(hunks, 4), '\0');
}

// A size within a hunk of 2^64 is more hunks than a map can number, never
// a count wrapped round to none; the program refuses it in every mode.
TEST(ChdContainer, ASizeNear2To64IsRefused) {
  TempFolder t;
  const std::string chd = t / "huge.chd";
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  struct Case {
    std::uint64_t logicalBytes;
    std::uint32_t hunkBytes, unitBytes;
    std::string problem;
  };
  for (const Case& c : {Case{8192, 4096, 512, ""}, Case{kTop, 4096, 512, "a CHD of more hunks than it can number"},
                        Case{kTop - 4094, 4096, 4096, "a CHD of more hunks than it can number"},
                        Case{kTop, 0xFFFFFFFF, 0xFFFFFFFF, "a CHD of more hunks than it can number"}}) {
    SCOPED_TRACE(c.logicalBytes);
    WriteBytes(chd, 0, PlainChd5(c.logicalBytes, c.hunkBytes, c.unitBytes));
    const Opening opened = Open(chd);
    EXPECT_EQ(opened.failure.reason, c.problem);
    EXPECT_EQ(opened.failure.status, opened.image ? kDosSuccess : kUnknownMedia);
    if (c.problem.empty()) {
      ASSERT_TRUE(opened.image);
      std::string all(8192, '\x55');
      EXPECT_EQ(opened.image->Size(), all.size());
      EXPECT_TRUE(opened.image->ReadAt(0, all.data(), all.size()));
      EXPECT_EQ(all, std::string(8192, '\0'));
    }
    Tool({"rm", chd});
  }
  WriteBytes(chd, 0, PlainChd5(kTop, 4096, 512));
  const std::vector<std::string> env = {testing::DriveVar('C', chd)};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"c:"}, {"--json", "c:"}}) {
    SCOPED_TRACE(args.front());
    testing::ExpectNotAccessible(testing::RunQuennet(args, env));
  }
  const testing::Outcome report = testing::RunQuennet({"--drives"}, env);
  EXPECT_EQ(report.signal, 0);
  EXPECT_EQ(report.out, "C: cannot be used: a CHD of more hunks than it can number (image " + chd + ", CHD 5)\r\n");
  EXPECT_EQ(report.status, 1);
}

// The built program: a CHD lists as the image it was made from, and
// --drives says what it is, or why it cannot be used.
TEST(ChdImage, ListsAsTheImageItWasMadeFromAndSaysWhatItIs) {
  TempFolder t;
  const std::string iso = MakeIso(t);
  WriteBytes(t / "data.bin", 0, testing::RawSectorsOf(ReadWhole(iso), 1));
  WriteBytes(t / "audio.bin", 0, Pattern(600 * 2352, 6));
  WriteBytes(t / "game.cue", 0,
             "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
             "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
             "  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n");
  Chdman({"createcd", "-i", t / "game.cue", "-o", t / "game.chd"});
  const std::string raw = MakeFatDisk(t);
  Chdman({"createhd", "-i", raw, "-o", t / "disk.chd"});
  struct Case {
    std::string chd, made, drives;
  };
  for (const Case& c : {Case{"game.chd", iso, "CHD 5, CD-ROM, track 1 of 3, ISO 9660 file system"},
                        Case{"disk.chd", raw, "CHD 5, hard disk, FAT12 file system"}}) {
    SCOPED_TRACE(c.chd);
    const testing::Outcome expected = testing::RunQuennet({"c:"}, {testing::DriveVar('C', c.made)});
    ASSERT_EQ(expected.status, 0) << expected.err;
    testing::ExpectListed(testing::RunQuennet({"c:"}, {testing::DriveVar('C', t / c.chd)}), expected.out);
    // Within a small address space: hunks are read as needed, a few kept.
    testing::ExpectListed(
        testing::RunQuennetWithin(std::uint64_t{64} << 20, {"c:"}, {testing::DriveVar('C', t / c.chd)}), expected.out);
    const testing::Outcome report = testing::RunQuennet({"--drives"}, {testing::DriveVar('C', t / c.chd)});
    EXPECT_EQ(report.out, "C: image " + (t / c.chd) + ", " + c.drives + "\r\n");
    EXPECT_EQ(report.status, 0);
  }
  WriteBytes(t / "disk.chd", 16, "zstd");
  const testing::Outcome refused = testing::RunQuennet({"--drives"}, {testing::DriveVar('C', t / "disk.chd")});
  EXPECT_EQ(refused.out,
            "C: cannot be used: CHD hunks compressed with zstd (image " + (t / "disk.chd") + ", CHD 5)\r\n");
  EXPECT_EQ(refused.status, 1);
  const testing::Outcome listed = testing::RunQuennet({"c:"}, {testing::DriveVar('C', t / "disk.chd")});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE((listed.out + listed.err).find(testing::kNotAccessible), std::string::npos);
}

// The built program on CHDs of rips with their error correction, made by
// chdman as it chooses: the disc's tree, in mode 1 and in mode 2.
TEST(ChdImage, ARipWithItsErrorCorrectionLists) {
  TempFolder t;
  const std::string iso = ReadWhole(MakeIso(t));
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    WriteBytes(t / "rip.bin", 0, testing::WithErrorCorrection(testing::RawSectorsOf(iso, mode)));
    WriteBytes(t / "rip.cue", 0, testing::CueSheetFor("rip.bin", mode == 1 ? "MODE1/2352" : "MODE2/2352"));
    Chdman({"createcd", "-f", "-i", t / "rip.cue", "-o", t / "rip.chd"});
    const std::vector<std::string> env = {testing::DriveVar('C', t / "rip.chd")};
    testing::ExpectListed(testing::RunQuennet({"c:"}, env),
                          testing::Head("drive C:") + testing::Row(0, "Root Dir", 1, 8) +
                              testing::Row(1, "GAME", 1, 150000) + testing::Row(2, "DATA", 1, 90000) +
                              testing::Tail(240008, 'C', 0));
    const testing::Outcome report = testing::RunQuennet({"--drives"}, env);
    EXPECT_EQ(report.out, "C: image " + (t / "rip.chd") + ", CHD 5, CD-ROM, track 1 of 1, ISO 9660 file system\r\n");
    EXPECT_EQ(report.status, 0);
  }
}

}  // namespace
}  // namespace quennet
