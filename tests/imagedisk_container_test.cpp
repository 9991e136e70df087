// ImageDisk files made byte by byte: the disk is each sector at its place
// by cylinder, head and sector number whatever the order the file keeps
// them in, a sector the file lacks is a read fault, and damaged or
// oversized files are refused with a reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drives/dos_status.h"
#include "formats/bitstream/bitstream_image.h"
#include "formats/imagedisk/imagedisk_container.h"
#include "media/memory_source.h"

namespace quennet {
namespace {

using Bytes = std::vector<unsigned char>;

// What every byte of a sector holds, so that its place can be checked.
unsigned char Tag(unsigned cylinder, unsigned head, unsigned number) {
  return static_cast<unsigned char>(cylinder * 16 + head * 8 + number);
}

struct TrackSpec {
  unsigned char cylinder, head;
  std::vector<unsigned char> numbers;
  // Each sector's record: 0 none, odd its bytes, even one fill byte.
  std::vector<unsigned char> records = {};
  unsigned char sizeCode = 0;  // 128-byte sectors
  bool maps = false;           // with the cylinder and head maps
};

Bytes Imd(const std::vector<TrackSpec>& tracks, const std::string& header = "IMD 1.18: 01/02/1995 10:20:30\r\n") {
  Bytes b(header.begin(), header.end());
  b.push_back(0x1A);
  for (const TrackSpec& t : tracks) {
    const auto count = static_cast<unsigned char>(t.numbers.size());
    b.insert(b.end(), {5, t.cylinder, static_cast<unsigned char>(t.head | (t.maps ? 0xC0 : 0)), count, t.sizeCode});
    b.insert(b.end(), t.numbers.begin(), t.numbers.end());
    if (t.maps) {
      b.insert(b.end(), count, t.cylinder);
      b.insert(b.end(), count, t.head);
    }
    for (std::size_t i = 0; i < t.numbers.size(); ++i) {
      const unsigned char record = i < t.records.size() ? t.records[i] : 1;
      b.push_back(record);
      const unsigned char tag = Tag(t.cylinder, t.head, t.numbers[i]);
      if (record == 0) continue;
      b.insert(b.end(), record % 2 == 1 ? std::size_t{128} << t.sizeCode : 1, tag);
    }
  }
  return b;
}

Opening Open(Bytes bytes, const ContainerLimits& limits = {}, const ImageDiskLimits& imd = {}) {
  auto file = std::make_shared<MemorySource>(std::move(bytes));
  EXPECT_TRUE(LooksLikeImageDisk(*file));
  return OpenImageDisk(file, limits, imd);
}

// For each sector of the disk in order, its tag, or -1 when reading it fails.
std::vector<int> Sectors(const ByteSource& disk, std::size_t sectorBytes) {
  std::vector<int> seen;
  Bytes sector(sectorBytes);
  for (std::uint64_t at = 0; at < disk.Size(); at += sectorBytes) {
    if (!disk.ReadAt(at, sector.data(), sector.size())) {
      seen.push_back(-1);
      continue;
    }
    bool same = true;
    for (unsigned char c : sector) same = same && c == sector[0];
    seen.push_back(same ? sector[0] : -2);
  }
  return seen;
}

TEST(ImageDisk, SectorsLieByCylinderHeadAndNumber) {
  const struct {
    const char* what;
    std::vector<TrackSpec> tracks;
    std::vector<int> sectors;
    const char* kind;
  } cases[] = {
      {"interleaved, both heads",
       {{0, 0, {1, 3, 2}}, {0, 1, {2, 1, 3}}},
       {Tag(0, 0, 1), Tag(0, 0, 2), Tag(0, 0, 3), Tag(0, 1, 1), Tag(0, 1, 2), Tag(0, 1, 3)},
       "1 cylinder, 2 heads, 3 sectors of 128 bytes, 0 sectors missing"},
      {"compressed, deleted and data-error records",
       {{0, 0, {1, 2, 3}, {2, 3, 8}}},
       {Tag(0, 0, 1), Tag(0, 0, 2), Tag(0, 0, 3)},
       "1 cylinder, 1 head, 3 sectors of 128 bytes, 0 sectors missing, 1 sector with data errors"},
      {"unavailable sector", {{0, 0, {1, 2}, {1, 0}}}, {Tag(0, 0, 1), -1}, "2 sectors of 128 bytes, 1 sector missing"},
      {"a number absent from a track, a track absent",
       {{0, 0, {1, 2}}, {2, 0, {2}}},
       {Tag(0, 0, 1), Tag(0, 0, 2), -1, -1, -1, Tag(2, 0, 2)},
       "3 cylinders, 1 head, 2 sectors of 128 bytes, 3 sectors missing"},
      {"cylinder and head maps",
       {{0, 0, {1}, {}, 0, true}, {0, 1, {1}, {2}, 0, true}},
       {Tag(0, 0, 1), Tag(0, 1, 1)},
       "2 heads, 1 sector of 128 bytes"},
      {"sectors numbered from 0", {{0, 0, {1, 0}}}, {Tag(0, 0, 0), Tag(0, 0, 1)}, "2 sectors of 128 bytes"},
      {"a sector recorded twice: the first with data stands",
       {{0, 0, {1, 1}, {0, 1}}},
       {Tag(0, 0, 1)},
       "0 sectors missing"},
      {"512-byte sectors", {{1, 0, {1}, {}, 2}}, {-1, Tag(1, 0, 1)}, "1 sector of 512 bytes, 1 sector missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening opened = Open(Imd(c.tracks));
    ASSERT_NE(opened.image, nullptr) << opened.failure.reason;
    EXPECT_NE(opened.Kind().find(c.kind), std::string::npos) << opened.Kind();
    const std::size_t sectorBytes = std::size_t{128} << c.tracks[0].sizeCode;
    EXPECT_EQ(Sectors(*opened.image, sectorBytes), c.sectors);
  }
}

TEST(ImageDisk, KindShowsVersionAndComment) {
  const struct {
    std::string header, kind;
  } cases[] = {
      {"IMD 1.18: 01/02/1995 10:20:30\r\nMS-DOS 6.22\tdisk 1\r\n",
       "ImageDisk 1.18 (\"MS-DOS 6.22_disk 1\"), 1 cylinder, 1 head, 1 sector of 128 bytes, 0 sectors missing"},
      {"IMD 1.17: 01/02/1995 10:20:30\r\n", "ImageDisk 1.17, 1 cylinder"},
      {"IMD LibDsk 1.5.9: 26/12/2026 04:07:53\r\n", "ImageDisk LibDsk 1.5.9, 1 cylinder"},
      {"IMD 1.18: x\r\nline one\r\nline two\r\n", "ImageDisk 1.18 (\"line one__line two\"), "},
      {"IMD 1.18: x\r\n" + std::string(300, 'a'), "(\"" + std::string(200, 'a') + "...\")"},
  };
  for (const auto& c : cases) {
    const Opening opened = Open(Imd({{0, 0, {1}}}, c.header));
    ASSERT_NE(opened.image, nullptr) << opened.failure.reason;
    EXPECT_NE(opened.Kind().find(c.kind), std::string::npos) << opened.Kind();
  }
}

TEST(ImageDisk, DamagedOrTooLargeFilesAreRefused) {
  const Bytes good = Imd({{0, 0, {1, 2}}, {0, 1, {1, 2}}});
  const std::size_t firstTrack = good.size() - 2 * (5 + 2 + 2 * 129);
  auto with = [&](std::size_t at, unsigned char value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  ImageDiskLimits small;
  small.maxFloppyBytes = 3 * 128;
  ImageDiskLimits shortHeader;
  shortHeader.maxHeaderBytes = 8;
  const struct {
    const char* what;
    Bytes bytes;
    ImageDiskLimits limits;
    const char* problem;
  } cases[] = {
      {"no end to the header", Bytes(good.begin(), good.begin() + firstTrack - 1), {}, "ImageDisk header has no end"},
      {"header past its limit", good, shortHeader, "ImageDisk header longer than"},
      {"track header cut short", Bytes(good.begin(), good.begin() + firstTrack + 3), {}, "track header is cut short"},
      {"numbering map cut short", Bytes(good.begin(), good.begin() + firstTrack + 6), {}, "track header is cut short"},
      {"sector data cut short", Bytes(good.begin(), good.end() - 1), {}, "ImageDisk track is cut short"},
      {"mode past 5", with(firstTrack, 6), {}, "track header is damaged"},
      {"head 2", with(firstTrack + 2, 2), {}, "track header is damaged"},
      {"head flags unknown", with(firstTrack + 2, 0x20), {}, "track header is damaged"},
      {"size code past 6", with(firstTrack + 4, 7), {}, "track header is damaged"},
      {"sizes table", with(firstTrack + 4, 0xFF), {}, "sectors of several sizes in a track: not read"},
      {"record past 8", with(firstTrack + 7, 9), {}, "sector record is damaged"},
      {"a track twice", with(firstTrack + 5 + 2 + 2 * 129 + 2, 0), {}, "records cylinder 0 head 0 twice"},
      {"larger than the floppy limit", good, small, "ImageDisk image larger than 384 bytes is not supported"},
      {"no sectors", Imd({{0, 0, {}}}), {}, "ImageDisk image holds no sectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening opened = Open(c.bytes, {}, c.limits);
    EXPECT_EQ(opened.image, nullptr);
    EXPECT_NE(opened.failure.reason.find(c.problem), std::string::npos) << opened.failure.reason;
    EXPECT_EQ(opened.failure.status, kUnknownMedia);
    EXPECT_EQ(opened.Kind().rfind("ImageDisk", 0), 0u) << opened.Kind();
  }
  // Sizes that differ between tracks, each track whole.
  const Opening mixed = Open(Imd({{0, 0, {1}, {}, 0}, {0, 1, {1}, {}, 1}}));
  EXPECT_EQ(mixed.image, nullptr);
  EXPECT_EQ(mixed.failure.reason, "ImageDisk image with sectors of several sizes: not read");
}

TEST(ImageDisk, DiskTakesItsBytesFromTheRunsBudget) {
  ContainerLimits limits;
  limits.budget = std::make_shared<MemoryBudget>(4 * 128);
  const Opening first = Open(Imd({{0, 0, {1, 2, 3}}}), limits);
  ASSERT_NE(first.image, nullptr) << first.failure.reason;
  const Opening second = Open(Imd({{0, 0, {1, 2}}}), limits);
  EXPECT_EQ(second.image, nullptr);
  EXPECT_NE(second.failure.reason.find("in all"), std::string::npos) << second.failure.reason;
}

TEST(Bitstream, FluxAndBitstreamImagesAreNamedAndRefused) {
  auto file = [](std::string head) {
    head.resize(64, '\0');
    return std::make_shared<MemorySource>(Bytes(head.begin(), head.end()));
  };
  const struct {
    std::string head;
    const char* problem;  // null: not one of them
  } cases[] = {
      {"86BF\x0c\x02", "86F bitstream image: not read"},
      {"HXCPICFE", "HFE bitstream image: not read"},
      {"HXCHFEV3", "HFE bitstream image: not read"},
      {std::string("SCP\x19\x80\x05\x00\xa7", 8), "SuperCard Pro flux image: not read"},
      {std::string("\x0d\x04\x2e\x00host_date=2013.01.01", 24), "KryoFlux flux stream: not read"},
      {std::string("SCP\x19\x80\x00\x00\xa7", 8), nullptr},  // no revolution
      {std::string("SCP\x19\x80\x05\xa7\x00", 8), nullptr},  // tracks backwards
      {std::string("\x0d\x04\x2e\x00\x01\x02", 6), nullptr},
      {"HXCPICF", nullptr},
      {"\xeb\x3c\x90mkfs.fat", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 8));
    const auto f = file(c.head);
    EXPECT_EQ(LooksLikeBitstream(*f), c.problem != nullptr);
    if (c.problem == nullptr) continue;
    const Opening opened = OpenBitstream(f);
    EXPECT_EQ(opened.image, nullptr);
    EXPECT_EQ(opened.failure.reason, c.problem);
    EXPECT_EQ(opened.failure.status, kUnknownMedia);
  }
}

}  // namespace
}  // namespace quennet
