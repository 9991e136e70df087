// The bzip2 reader on images compressed by bzip2 itself, checked against
// the image they were made of, on damaged copies, and the built program on
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/bzip2/bzip2_container.h"
#include "media/container.h"
#include "support/container_images.h"
#include "support/expected_listing.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::DriveVar;
using testing::ExpectListed;
using testing::ExpectReadsAs;
using testing::MakeFatImage;
using testing::OpenSource;
using testing::Outcome;
using testing::ReadWhole;
using testing::RunQuennet;
using testing::TempFolder;
using testing::Tool;
using testing::Truncate;
using testing::WriteBytes;
using testing::WriteWhole;

constexpr int kImageKib = 4100;

Opening Open(const TempFolder& t, const std::string& bytes, const DecodedSourceLimits& lazy = {}) {
  WriteWhole(t / "disk.img.bz2", bytes);
  const auto file = OpenSource(t / "disk.img.bz2");
  EXPECT_TRUE(LooksLikeBzip2(*file));
  return OpenBzip2(file, {}, lazy);
}

// One stream, and streams one after another as pbzip2 writes them (each
// a restart point), read whole and in pieces through a small cache.
TEST(Bzip2Container, ReadsOneStreamOrSeveral) {
  TempFolder t;
  const std::string raw = ReadWhole(MakeFatImage(t, "disk.img", kImageKib));
  std::string streams;
  for (std::size_t at = 0; at < raw.size(); at += 900'000) {
    WriteWhole(t / "part", raw.substr(at, 900'000));
    streams += Tool({"bzip2", "-9", "-c", t / "part"});
  }
  const DecodedSourceLimits lazy{.blockBytes = 16 << 10, .cacheBytes = 256 << 10, .restartSpacing = 1 << 20};
  for (const auto& [what, bytes] :
       {std::pair{"one stream", Tool({"bzip2", "-c", t / "disk.img"})}, std::pair{"streams", streams},
        std::pair{"bytes after the last", streams + "trailing"}}) {
    SCOPED_TRACE(what);
    const Opening opened = Open(t, bytes, lazy);
    ASSERT_FALSE(opened.failure) << opened.failure.reason;
    ExpectReadsAs(*opened.image, raw);
  }
}

TEST(Bzip2Container, RefusesADamagedFileAtOpen) {
  TempFolder t;
  const std::string bz2 = Tool({"bzip2", "-c", MakeFatImage(t, "disk.img", kImageKib)});
  std::string flipped = bz2;
  flipped[bz2.size() / 2] ^= 0x10;
  std::string badCrc = bz2;
  badCrc[bz2.size() - 2] ^= 0x01;  // the stream's CRC, in its last bytes
  for (const auto& [what, bytes] : {std::pair{"cut short", bz2.substr(0, bz2.size() / 2)},
                                    std::pair{"a bit flipped", flipped}, std::pair{"its CRC wrong", badCrc}}) {
    SCOPED_TRACE(what);
    const Opening opened = Open(t, bytes);
    EXPECT_EQ(opened.failure.reason, "bzip2 data is damaged");
    EXPECT_EQ(opened.image, nullptr);
  }
}

// Decoding it through at open stops once Ctrl-C is pressed.
TEST(Bzip2Container, OpeningStopsWhenInterrupted) {
  TempFolder t;
  WriteWhole(t / "disk.img.bz2", Tool({"bzip2", "-c", MakeFatImage(t, "disk.img", kImageKib)}));
  ContainerLimits limits;
  limits.interrupted = [] { return true; };
  const Opening opened = OpenBzip2(OpenSource(t / "disk.img.bz2"), limits);
  EXPECT_EQ(opened.failure.reason, "opening was interrupted");
  EXPECT_EQ(opened.image, nullptr);
}

// The built program: a FAT disk and a CD compressed by bzip2 list as the
// raw image does; a damaged one is refused with its --drives line.
TEST(Bzip2Image, ListsAsTheRawImage) {
  TempFolder t;
  const std::string fat = MakeFatImage(t, "disk.img", kImageKib);
  t.MakeFolder("disc/GAME");
  WriteBytes(t / "disc/README.TXT", 0, "read me\n");
  WriteBytes(t / "disc/GAME/SETUP.EXE", 0, std::string(300'000, 'x'));
  Tool({"genisoimage", "-quiet", "-V", "BZDISC", "-o", t / "disc.iso", t / "disc"});
  for (const std::string& raw : {fat, t / "disc.iso"}) {
    SCOPED_TRACE(raw);
    const Outcome expected = RunQuennet({"c:"}, {DriveVar('C', raw)});
    ASSERT_EQ(expected.status, 0) << expected.err;
    WriteWhole(t / "image.bz2", Tool({"bzip2", "-c", raw}));
    ExpectListed(RunQuennet({"c:"}, {DriveVar('C', t / "image.bz2")}), expected.out);
  }
  const std::string bz2 = ReadWhole(t / "image.bz2");
  WriteWhole(t / "cut.bz2", bz2.substr(0, bz2.size() - 10));
  const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / "cut.bz2")});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.out, "A: cannot be used: bzip2 data is damaged (image " + (t / "cut.bz2") + ", bzip2)\r\n");
}

}  // namespace
}  // namespace quennet
