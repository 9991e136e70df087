// The xz and LZMA readers on images compressed by xz and lzma themselves,
// checked against the image they were made of, on patched copies of them,
// and the built program on them.
#include <gtest/gtest.h>
#include <lzma.h>

#include <sstream>
#include <string>
#include <vector>

#include "dispatch/image_opening.h"
#include "formats/xz/xz_container.h"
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
using testing::Le;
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

// An xz file as xz writes it, its first block's LZMA2 dictionary code
// changed to code (after the sizes the header may record) and the header's
// CRC-32 made again.
std::string WithDictionaryCode(std::string xz, unsigned char code) {
  const std::size_t header = 12, size = (static_cast<unsigned char>(xz[header]) + 1) * 4;
  const unsigned char flags = static_cast<unsigned char>(xz[header + 1]);
  std::size_t at = header + 2;
  for (const unsigned char present : {0x40, 0x80}) {
    if ((flags & present) == 0) continue;
    while ((static_cast<unsigned char>(xz[at]) & 0x80) != 0) ++at;
    ++at;
  }
  EXPECT_EQ(xz.substr(at, 2), std::string("\x21\x01", 2));
  xz[at + 2] = static_cast<char>(code);
  const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(xz.data() + header), size - 4, 0);
  xz.replace(header + size - 4, 4, Le(crc, 4));
  return xz;
}

// lzma's output (which records no size) with size recorded in its header.
std::string WithLzmaSize(const std::string& lzma, std::uint64_t size) {
  return lzma.substr(0, 5) + Le(size, 8) + lzma.substr(13);
}

std::string Vli(std::uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7F));
  return out + static_cast<char>(value);
}

// An xz file of one stream and one block, as xz writes it, its index made
// again to record size as the block's output, the footer to match.
std::string WithRecordedSize(const std::string& xz, std::uint64_t size) {
  const std::size_t oldIndex = (testing::ULe(xz.substr(xz.size() - 8, 4)) + 1) * 4;
  const std::size_t indexAt = xz.size() - 12 - oldIndex;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(xz.data()) + indexAt + 2;
  std::uint64_t unpadded = 0;
  for (int shift = 0;; shift += 7) {
    unpadded |= std::uint64_t{*p & 0x7Fu} << shift;
    if ((*p++ & 0x80) == 0) break;
  }
  std::string index = std::string("\x00\x01", 2) + Vli(unpadded) + Vli(size);
  index.append((4 - index.size() % 4) % 4, '\0');
  index += Le(lzma_crc32(reinterpret_cast<const std::uint8_t*>(index.data()), index.size(), 0), 4);
  std::string footer = Le(index.size() / 4 - 1, 4) + xz.substr(xz.size() - 4, 2);
  footer = Le(lzma_crc32(reinterpret_cast<const std::uint8_t*>(footer.data()), footer.size(), 0), 4) + footer + "YZ";
  return xz.substr(0, indexAt) + index + footer;
}

class XzContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = MakeFatImage(t_, "disk.img", kImageKib);
    raw_ = ReadWhole(image_);
  }
  Opening Open(const std::string& bytes, bool legacy = false, const ContainerLimits& limits = {},
               const DecodedSourceLimits& lazy = {}) {
    WriteWhole(t_ / "disk.img.xz", bytes);
    const auto file = OpenSource(t_ / "disk.img.xz");
    EXPECT_EQ(legacy ? LooksLikeLzma(*file) : LooksLikeXz(*file), true);
    return legacy ? OpenLzma(file, limits, lazy) : OpenXz(file, limits, lazy);
  }

  TempFolder t_;
  std::string image_;
  std::string raw_;
};

// Every form xz and lzma write reads as the image, whole and in pieces,
// with a cache smaller than the image so that reads go back to restart
// points, or to the start.
TEST_F(XzContainer, ReadsEveryFormTheToolsWrite) {
  const std::string half = raw_.substr(0, raw_.size() / 2), rest = raw_.substr(raw_.size() / 2);
  WriteWhole(t_ / "half", half);
  WriteWhole(t_ / "rest", rest);
  const std::string lzma = Tool({"lzma", "-c", image_});
  const struct {
    const char* what;
    std::string bytes;
    bool legacy;
    bool measured;
  } cases[] = {
      {"one block", Tool({"xz", "-c", image_}), false, false},
      {"blocks of 1 MiB", Tool({"xz", "-T0", "--block-size=1MiB", "-c", image_}), false, false},
      {"SHA-256 checks", Tool({"xz", "-C", "sha256", "--block-size=64KiB", "-c", image_}), false, false},
      {"CRC-32, x86 filter", Tool({"xz", "-C", "crc32", "--x86", "--lzma2", "-c", image_}), false, false},
      {"no check", Tool({"xz", "-C", "none", "-c", image_}), false, false},
      {"two streams", Tool({"xz", "-c", t_ / "half", t_ / "rest"}), false, false},
      {"lzma", lzma, true, true},
      {"lzma, its size recorded", WithLzmaSize(lzma, raw_.size()), true, false},
  };
  const DecodedSourceLimits lazy{.blockBytes = 16 << 10, .cacheBytes = 256 << 10, .restartSpacing = 1 << 20};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening opened = Open(c.bytes, c.legacy, {}, lazy);
    ASSERT_FALSE(opened.failure) << opened.failure.reason;
    // Only a stream decoded through at open has its end at hand for the
    // probes that look there.
    EXPECT_EQ(opened.image->EndAtHand(), c.measured);
    ExpectReadsAs(*opened.image, raw_);
  }
}

TEST_F(XzContainer, RefusesWhatCannotBeReadWithItsReason) {
  const std::string xz = Tool({"xz", "-c", image_});
  const std::string lzma = Tool({"lzma", "-c", image_});
  std::string badIndex = xz;
  badIndex[xz.size() - 14] ^= 1;  // the index's CRC-32
  const std::string padded = xz + std::string(4, '\0');
  const std::string oddPadding = xz + std::string(3, '\0');
  const std::uint64_t gib = std::uint64_t{1} << 30;
  ContainerLimits tight;
  tight.budget = std::make_shared<MemoryBudget>(4 << 20);
  const struct {
    const char* what;
    std::string bytes;
    bool legacy;
    ContainerLimits limits;
    const char* reason;
  } cases[] = {
      {"cut short", xz.substr(0, xz.size() / 2), false, {}, "xz data is damaged"},
      {"its index damaged", badIndex, false, {}, "xz data is damaged"},
      {"padding not of whole words", oddPadding, false, {}, "xz data is damaged"},
      {"its index recording a terabyte", WithRecordedSize(xz, gib << 10), false, {}, "xz data is damaged"},
      {"a dictionary of 1536 MiB",
       WithDictionaryCode(xz, 37),
       false,
       {},
       "xz dictionary of 1536 MiB is more than the images' memory budget allows"},
      {"a dictionary of 8 MiB in a budget of 4 MiB", xz, false, tight,
       "xz dictionary of 8 MiB is more than the images' memory budget allows"},
      {"lzma asking 1536 MiB",
       lzma.substr(0, 1) + Le(3 * (gib / 2), 4) + lzma.substr(5),
       true,
       {},
       "LZMA dictionary of 1536 MiB is more than the images' memory budget allows"},
      {"lzma recording a terabyte",
       WithLzmaSize(lzma, gib << 10),
       true,
       {},
       "LZMA data is damaged: it records more than it could decode to"},
      {"lzma cut short, its size not recorded", lzma.substr(0, lzma.size() / 2), true, {}, "LZMA data is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening opened = Open(c.bytes, c.legacy, c.limits);
    EXPECT_TRUE(opened.failure);
    EXPECT_EQ(opened.failure.reason, c.reason);
    EXPECT_EQ(opened.image, nullptr);
  }
  // Zero words after a stream are padding.
  const Opening opened = Open(padded);
  ASSERT_FALSE(opened.failure) << opened.failure.reason;
  ExpectReadsAs(*opened.image, raw_);
  // The index as written, made again, reads; one byte more than the block
  // makes opens, and its last byte cannot be read.
  ExpectReadsAs(*Open(WithRecordedSize(xz, raw_.size())).image, raw_);
  const Opening longer = Open(WithRecordedSize(xz, raw_.size() + 1));
  ASSERT_FALSE(longer.failure) << longer.failure.reason;
  char last = 0;
  EXPECT_FALSE(longer.image->ReadAt(raw_.size(), &last, 1));
}

// A block damaged past the first: the block before it reads, and a read
// of its bytes fails once its check is reached (and, the decoded source
// holding to what it found, any read past it). An lzma stream cut short
// whose header records its size: what lies before the cut reads, and a read
// past it fails. Never is a read of a damaged stream's end given bytes.
TEST_F(XzContainer, ADamagedBlockFailsItsReads) {
  const DecodedSourceLimits lazy{.blockBytes = 16 << 10, .cacheBytes = 256 << 10, .restartSpacing = 1 << 20};
  std::string blocks = Tool({"xz", "--block-size=1MiB", "-T0", "-c", image_});
  WriteWhole(t_ / "blocks.xz", blocks);
  // xz's own list of the blocks: where the second lies, in the file and in
  // the image.
  std::uint64_t at = 0, out = 0, total = 0, size = 0;
  std::istringstream listed(Tool({"xz", "--robot", "-lvv", t_ / "blocks.xz"}));
  for (std::string line; std::getline(listed, line);) {
    std::istringstream fields(line);
    std::string kind, stream, block, number;
    fields >> kind >> stream >> block >> number;
    if (kind == "block" && block == "2") fields >> at >> out >> total >> size;
  }
  ASSERT_GT(size, 0u);
  blocks[at + total / 2] ^= 0x40;
  const Opening opened = Open(blocks, false, {}, lazy);
  ASSERT_FALSE(opened.failure) << opened.failure.reason;
  std::string got(static_cast<std::size_t>(size), '\0');
  EXPECT_FALSE(opened.image->ReadAt(out, got.data(), got.size()));
  ASSERT_TRUE(opened.image->ReadAt(out - size, got.data(), got.size()));
  EXPECT_EQ(got, raw_.substr(static_cast<std::size_t>(out - size), got.size()));
  EXPECT_FALSE(opened.image->ReadAt(out + size, got.data(), 1));
  const std::string lzma = WithLzmaSize(Tool({"lzma", "-c", image_}), raw_.size());
  const Opening cut = Open(lzma.substr(0, lzma.size() / 2), true, {}, lazy);
  ASSERT_FALSE(cut.failure) << cut.failure.reason;
  ASSERT_EQ(cut.image->Size(), raw_.size());
  ASSERT_TRUE(cut.image->ReadAt(0, got.data(), 4096));
  EXPECT_EQ(got.substr(0, 4096), raw_.substr(0, 4096));
  EXPECT_FALSE(cut.image->ReadAt(raw_.size() - 1, got.data(), 1));
}

// Ctrl-C stops a read that decodes, and reads go on once it is over.
bool stopped = false;
TEST_F(XzContainer, AReadStopsWhenInterrupted) {
  ContainerLimits limits;
  limits.interrupted = [] { return stopped; };
  const Opening opened = Open(Tool({"xz", "-c", image_}), false, limits, {.cacheBytes = 256 << 10});
  ASSERT_FALSE(opened.failure) << opened.failure.reason;
  std::string got(raw_.size(), '\0');
  stopped = true;
  EXPECT_FALSE(opened.image->ReadAt(0, got.data(), got.size()));
  stopped = false;
  ASSERT_TRUE(opened.image->ReadAt(0, got.data(), got.size()));
  EXPECT_TRUE(got == raw_);
}

// The built program: a FAT disk and a CD, as xz, as xz in blocks and as
// lzma, list as the raw image does; a tar in an xz stays an archive.
TEST(XzImage, ListsAsTheRawImage) {
  TempFolder t;
  const std::string fat = MakeFatImage(t, "disk.img", kImageKib);
  t.MakeFolder("disc/GAME");
  WriteBytes(t / "disc/README.TXT", 0, "read me\n");
  WriteBytes(t / "disc/GAME/SETUP.EXE", 0, std::string(300'000, 'x'));
  Tool({"genisoimage", "-quiet", "-V", "XZDISC", "-o", t / "disc.iso", t / "disc"});
  for (const std::string& raw : {fat, t / "disc.iso"}) {
    SCOPED_TRACE(raw);
    const Outcome expected = RunQuennet({"c:"}, {DriveVar('C', raw)});
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const auto& tool : {std::vector<std::string>{"xz", "-c", raw},
                             std::vector<std::string>{"xz", "-T0", "--block-size=1MiB", "-c", raw},
                             std::vector<std::string>{"lzma", "-c", raw}}) {
      SCOPED_TRACE(tool[1]);
      WriteWhole(t / "image.xz", Tool(tool));
      ExpectListed(RunQuennet({"c:"}, {DriveVar('C', t / "image.xz")}), expected.out);
    }
  }
  // Three deep: a bzip2 in an xz in a gzip.
  const Outcome expected = RunQuennet({"c:"}, {DriveVar('C', fat)});
  WriteWhole(t / "nested.bz2", Tool({"bzip2", "-c", fat}));
  WriteWhole(t / "nested.xz", Tool({"xz", "-c", t / "nested.bz2"}));
  WriteWhole(t / "nested.gz", Tool({"gzip", "-c", t / "nested.xz"}));
  ExpectListed(RunQuennet({"c:"}, {DriveVar('C', t / "nested.gz")}), expected.out);
  Tool({"tar", "-cJf", t / "disc.txz", "-C", t / "disc", "README.TXT", "GAME"});
  const Outcome report = RunQuennet({"--drives"}, {DriveVar('C', t / "disc.txz"), DriveVar('D', t / "image.xz")});
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.out, "C: archive " + (t / "disc.txz") + ", tar.xz, 3 entries\r\nD: image " + (t / "image.xz") +
                            ", LZMA, ISO 9660 file system\r\n");
}

TEST(XzImage, DamagedFilesAreRefusedWithTheirDrivesLine) {
  TempFolder t;
  const std::string fat = MakeFatImage(t, "disk.img", kImageKib);
  const std::string xz = Tool({"xz", "-T0", "--block-size=1MiB", "-c", fat});
  std::string first = xz;
  first[200] ^= 0x40;  // in the block of the boot sector
  WriteWhole(t / "huge.xz", WithDictionaryCode(xz, 37));
  const struct {
    const char* what;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"cut short", xz.substr(0, xz.size() - 100), "xz data is damaged (image IMAGE, xz)"},
      {"its first block damaged", first, "the boot sector cannot be read (image IMAGE, xz)"},
      {"a dictionary of 1536 MiB", WithDictionaryCode(xz, 37),
       "xz dictionary of 1536 MiB is more than the images' memory budget allows (image IMAGE, xz)"},
      {"that one in a gzip", Tool({"gzip", "-c", t / "huge.xz"}),
       "xz dictionary of 1536 MiB is more than the images' memory budget allows (image IMAGE, gzip, xz)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(t / "damaged.xz", c.bytes);
    std::string line = std::string("A: cannot be used: ") + c.line + "\r\n";
    line.replace(line.find("IMAGE"), 5, t / "damaged.xz");
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', t / "damaged.xz")});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.out, line);
  }
}

}  // namespace
}  // namespace quennet
