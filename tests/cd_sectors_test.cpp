#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "formats/cdrom/raw_sectors.h"
#include "support/cd_images.h"

namespace quennet {
namespace {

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
          EXPECT_TRUE(got == iso.substr(r.offset, r.size))
              << "mode " << mode << " start " << start << " per read " << perRead << " at " << r.offset << "+"
              << r.size;
        }
      }
    }
  }
}

TEST(RawSectorSource, HoldsWholeRawSectorsOnly) {
  const std::string raw = RawSectorsOf(Pattern(4), 1);
  struct Case {
    const char* what;
    std::size_t bytes;     // of raw, from its start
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
  } pastTheEnd[] = {{size, 1}, {size - 10, 11}, {0, size + 1}, {std::numeric_limits<std::uint64_t>::max(), 1},
                    {wrapping, 1}};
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

}  // namespace
}  // namespace quennet
