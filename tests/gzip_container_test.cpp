// The gzip reader on images compressed by gzip itself, checked against the
// image they were made of, and on patched copies of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/deflate/inflate_stream.h"
#include "formats/gzip/gzip_container.h"
#include "media/container.h"
#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::ExpectReadsAs;
using testing::MakeFatImage;
using testing::OpenSource;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::Truncate;
using testing::WriteBytes;

constexpr int kImageKib = 4100;

class GzipContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = MakeFatImage(t_, "disk.img", kImageKib);
    raw_ = ReadWhole(image_);
  }
  // gzip's output for bytes, at level (-1 ... -9).
  std::string Gzip(const std::string& bytes, const std::string& level = "-6") {
    WriteBytes(t_ / "part", 0, "");
    Truncate(t_ / "part", 0);
    WriteBytes(t_ / "part", 0, bytes);
    return Tool({"gzip", level, "-c", "-n", t_ / "part"});
  }
  Opening Open(const std::string& bytes, const ContainerLimits& limits = {}, const DecodedSourceLimits& lazy = {}) {
    WriteBytes(t_ / "disk.img.gz", 0, "");
    Truncate(t_ / "disk.img.gz", 0);
    WriteBytes(t_ / "disk.img.gz", 0, bytes);
    const auto file = OpenSource(t_ / "disk.img.gz");
    EXPECT_TRUE(LooksLikeGzip(*file));
    return OpenGzip(file, limits, lazy);
  }

  TempFolder t_;
  std::string image_;
  std::string raw_;
};

TEST_F(GzipContainer, ReadsTheImageOfOneMemberOrSeveral) {
  Tool({"gzip", "-k", image_});
  const std::string third = raw_.substr(0, 1000000), rest = raw_.substr(1000000);
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"gzip -k", ReadWhole(image_ + ".gz")},
      {"gzip -1", Gzip(raw_, "-1")},
      {"three members", Gzip(third) + Gzip(rest.substr(0, 5)) + Gzip(rest.substr(5))},
      {"an empty member among them", Gzip(third) + Gzip("") + Gzip(rest)},
      {"zeros after the member", Gzip(raw_) + std::string(1024, '\0')},
  };
  ContainerLimits lazily;
  lazily.maxInflatedBytes = 1 << 20;
  for (const auto& c : cases) {
    for (const ContainerLimits& limits : {ContainerLimits{}, lazily}) {
      SCOPED_TRACE(std::string(c.what) + " within " + std::to_string(limits.maxInflatedBytes));
      const Opening gz = Open(c.file, limits);
      EXPECT_EQ(gz.Kind(), "gzip");
      EXPECT_EQ(gz.failure.reason, "");
      ASSERT_NE(gz.image, nullptr);
      ExpectReadsAs(*gz.image, raw_);
    }
  }
}

TEST_F(GzipContainer, HoldsNoMoreThanTheLimitInMemory) {
  const std::string one = Gzip(raw_);
  const std::string two = Gzip(raw_.substr(0, 2000000)) + Gzip(raw_.substr(2000000));
  const std::uint64_t size = raw_.size();  // 4100 KiB
  const struct {
    const std::string& file;
    std::uint64_t limit;
    const char* problem;
  } cases[] = {
      {one, size, ""},
      {two, size, ""},
      // Less room than it inflates to: decoded as the reads need it.
      {one, size - 1, ""},
      {two, size - 1, ""},
      {one, 64 << 10, ""},
      // Not room for one block of the cache.
      {one, (64 << 10) - 1, "gzip image larger than 65535 bytes is not supported"},
      {two, 1000, "gzip image larger than 1000 bytes is not supported"},
      {one, 0, "gzip image larger than 0 bytes is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + (&c.file == &two ? " two members" : " one member"));
    ContainerLimits limits;
    limits.maxInflatedBytes = c.limit;
    const Opening gz = Open(c.file, limits);
    EXPECT_EQ(gz.failure.reason, c.problem);
    EXPECT_EQ(gz.failure.status, gz.image ? kDosSuccess : kUnknownMedia);
    EXPECT_EQ(gz.image == nullptr, *c.problem != '\0');
    if (gz.image != nullptr) ExpectReadsAs(*gz.image, raw_);
  }
}

// Restart points taken while decoding once through leave the cache its
// room: a budget that two points would fill still reads the image.
TEST_F(GzipContainer, TheRestartPointsLeaveTheCacheItsRoom) {
  const DecodedSourceLimits lazy{.blockBytes = 4096, .cacheBytes = 16384, .restartSpacing = 65536};
  const std::uint64_t point = 32768 + 21 + sizeof(RestartPoint);
  ContainerLimits limits;
  limits.maxInflatedBytes = 2 * point + 2000;
  const Opening gz = Open(Gzip(raw_), limits, lazy);
  EXPECT_EQ(gz.failure.reason, "");
  ASSERT_NE(gz.image, nullptr);
  ExpectReadsAs(*gz.image, raw_);
}

// How often the inflating asked whether to stop, and the ask that says yes.
int asks = 0;
int yesAt = 0;  // 0: never
bool CountedInterrupt() { return ++asks == yesAt; }

// A long inflation asks at every step whether to stop, and stops at the
// first yes, holding nothing.
TEST_F(GzipContainer, StopsInflatingOnceInterrupted) {
  constexpr std::size_t kZeros = 64 << 20;
  const std::string zeros = Gzip(std::string(kZeros, '\0'), "-1");
  // Inflated into memory, and decoded once through past the room for that.
  for (const std::uint64_t room : {std::uint64_t{256} << 20, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(room);
    ContainerLimits limits;
    limits.interrupted = CountedInterrupt;
    limits.maxInflatedBytes = room;
    asks = 0;
    yesAt = 0;
    const Opening whole = Open(zeros, limits);
    ASSERT_NE(whole.image, nullptr) << whole.failure.reason;
    EXPECT_EQ(whole.image->Size(), kZeros);
    EXPECT_GE(asks, static_cast<int>(kZeros / kInflateStepBytes));
    for (const int yes : {1, 2, 10}) {
      SCOPED_TRACE(yes);
      asks = 0;
      yesAt = yes;
      const Opening stopped = Open(zeros, limits);
      EXPECT_EQ(stopped.failure.reason, "opening was interrupted");
      EXPECT_EQ(stopped.image, nullptr);
      EXPECT_EQ(asks, yes);
    }
  }
}

TEST_F(GzipContainer, RefusesDamagedData) {
  const std::string good = Gzip(raw_);
  const std::size_t n = good.size();
  const auto patched = [&](std::size_t at, char value) {
    std::string bad = good;
    bad[at] = value;
    return bad;
  };
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"cut before its end", good.substr(0, n - 1)},
      {"cut in the middle", good.substr(0, n / 2)},
      {"only the header", good.substr(0, 10)},
      {"a flipped byte in the data", patched(n / 2, static_cast<char>(good[n / 2] ^ 0x10))},
      {"a wrong CRC", patched(n - 8, static_cast<char>(good[n - 8] ^ 1))},
      {"a wrong size", patched(n - 1, static_cast<char>(good[n - 1] ^ 1))},
      {"reserved header flags", patched(3, '\xE0')},
      {"a second member cut short", good + Gzip(raw_).substr(0, 1000)},
  };
  // Inflated into memory, and decoded once through past the room for that.
  ContainerLimits lazily;
  lazily.maxInflatedBytes = 1 << 20;
  for (const auto& c : cases) {
    for (const ContainerLimits& limits : {ContainerLimits{}, lazily}) {
      SCOPED_TRACE(std::string(c.what) + " within " + std::to_string(limits.maxInflatedBytes));
      const Opening gz = Open(c.file, limits);
      EXPECT_EQ(gz.Kind(), "gzip");
      EXPECT_EQ(gz.failure.reason, "gzip data is damaged");
      EXPECT_EQ(gz.image, nullptr);
    }
  }
}

TEST_F(GzipContainer, ToldByItsFirstBytes) {
  EXPECT_FALSE(LooksLikeGzip(*OpenSource(image_)));
  for (const std::string& head :
       {std::string("\x1F\x8B"), std::string("\x1F\x8B\x07", 3), std::string("\x1F\x9D\x90")}) {
    WriteBytes(t_ / "head", 0, head);
    EXPECT_FALSE(LooksLikeGzip(*OpenSource(t_ / "head"))) << head.size();
  }
}

}  // namespace
}  // namespace quennet
