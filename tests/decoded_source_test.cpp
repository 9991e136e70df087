// The lazily decoded source over a decoder made up here, whose every byte
// is known: reads across restart points and behind the cache, from several
// threads, over a damaged or interrupted stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/byte_order.h"
#include "media/decoded_source.h"

namespace quennet {
namespace {

unsigned char ByteAt(std::uint64_t i) { return static_cast<unsigned char>(i * 7 + (i >> 9)); }

// Makes ByteAt(0 ...) up to its length, a restart point possible every
// pointEvery bytes; damaged at damagedAt (none when past the length).
struct Fake {
  std::uint64_t length = 0;
  std::uint64_t pointEvery = 1000;
  std::uint64_t damagedAt = UINT64_MAX;
};

class FakeDecoder : public StreamDecoder {
 public:
  explicit FakeDecoder(Fake fake) : fake_(fake) {}
  bool Restart(const RestartPoint* point) override {
    pos_ = point != nullptr ? Le64(point->state.data()) : 0;
    return point == nullptr || point->out == pos_;
  }
  DecodeStep Decode(unsigned char* out, std::size_t room, std::size_t& made) override {
    made = 0;
    if (pos_ == fake_.length) return DecodeStep::kEnded;
    const std::uint64_t next = (pos_ / fake_.pointEvery + 1) * fake_.pointEvery;
    const std::uint64_t stop = std::min({pos_ + room, next, fake_.length, fake_.damagedAt});
    while (pos_ < stop) out[made++] = ByteAt(pos_++);
    if (pos_ == fake_.damagedAt) return DecodeStep::kDamaged;
    return DecodeStep::kMade;
  }
  bool AtRestartPoint() const override { return pos_ % fake_.pointEvery == 0; }
  RestartPoint TakeRestartPoint(std::uint64_t out) const override {
    RestartPoint point{out, std::vector<unsigned char>(8)};
    for (int i = 0; i < 8; ++i) point.state[i] = static_cast<unsigned char>(pos_ >> (8 * i));
    return point;
  }

 private:
  Fake fake_;
  std::uint64_t pos_ = 0;
};

std::shared_ptr<DecodedSource> Make(Fake fake, std::uint64_t size, const DecodedSourceLimits& limits,
                                    std::shared_ptr<MemoryBudget> budget = nullptr,
                                    bool (*interrupted)() = nullptr) {
  return DecodedSource::Make(std::make_unique<FakeDecoder>(fake), size, RestartTable(budget), budget, limits,
                             interrupted);
}

bool ReadsRight(const ByteSource& source, std::uint64_t offset, std::size_t size) {
  std::vector<unsigned char> got(size);
  if (!source.ReadAt(offset, got.data(), size)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (got[i] != ByteAt(offset + i)) return false;
  }
  return true;
}

constexpr DecodedSourceLimits kSmall{.blockBytes = 4096, .cacheBytes = 4 * 4096, .restartSpacing = 50000};

// Reads in an order that goes back and forth: each equals the stream's
// bytes, and one behind the cache decodes from the restart point before
// it, not from the start.
TEST(DecodedSource, ReadsAnywhereFromTheNearestRestartPoint) {
  constexpr std::uint64_t kSize = 1'000'000;
  DecodedSourceLimits limits = kSmall;
  limits.cacheBytes = 8 * 4096;  // the 4 blocks before one decoded kept too
  const auto source = Make({.length = kSize}, kSize, limits);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Size(), kSize);
  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::uint64_t mostDecoded;  // by this read, at most
    std::uint64_t restarts;     // in all, after it
  } cases[] = {
      {0, 100, 4096, 0},                // the first block
      {4000, 200, 4096, 0},             // across into the second
      {999'000, 1000, 1'000'000, 0},    // the last: decoded on to it
      {50, 10, 0, 0},                   // still cached
      {990'000, 100, 0, 0},             // kept as the blocks before the last
      {500'100, 5000, 50'000 + 8192, 1},  // behind the cache: from the point at 500,000
      {123'456, 1, 50'000, 2},
      {999'999, 1, 50'000, 3},          // the end's block again, its end checked again
      {0, 0, 0, 3},                     // nothing
  };
  EXPECT_FALSE(source->EndAtHand());
  std::uint64_t decoded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    EXPECT_TRUE(ReadsRight(*source, c.offset, c.size));
    const DecodedSource::Counts counts = source->Decoded();
    EXPECT_LE(counts.decodedBytes - decoded, c.mostDecoded);
    EXPECT_EQ(counts.restarts, c.restarts);
    decoded = counts.decodedBytes;
  }
  EXPECT_EQ(source->Decoded().points, kSize / 50'000);  // the end's too
  EXPECT_TRUE(source->EndAtHand());
  // Past the size, nothing.
  unsigned char byte = 0;
  EXPECT_FALSE(source->ReadAt(kSize, &byte, 1));
  EXPECT_FALSE(source->ReadAt(kSize - 1, &byte, 2));
}

// A stream decoded once through at open keeps its last block: the end is at
// hand without decoding again.
TEST(DecodedSource, TheLastBlockKeptIsAtHand) {
  constexpr std::uint64_t kSize = 100'000;
  FakeDecoder decoder({.length = kSize});
  Result<MeasuredStream> measured = MeasureStream(decoder, RestartTable(), kSmall, nullptr);
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->size, kSize);
  ASSERT_EQ(measured->last.size(), kSize % 4096);
  EXPECT_EQ(measured->last[0], ByteAt(kSize / 4096 * 4096));
  const auto source = Make({.length = kSize}, kSize, kSmall);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->EndAtHand());
  source->KeepLast(std::move(measured->last));
  EXPECT_TRUE(source->EndAtHand());
  EXPECT_TRUE(ReadsRight(*source, kSize - 500, 500));
  EXPECT_EQ(source->Decoded().decodedBytes, 0u);
}

TEST(DecodedSource, ReadsFromSeveralThreadsAlike) {
  constexpr std::uint64_t kSize = 3'000'000;
  const auto source = Make({.length = kSize}, kSize, kSmall);
  ASSERT_NE(source, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::uint64_t at = 7919u * (t + 1);
      for (int i = 0; i < 60; ++i) {
        at = (at * 2654435761u + 12345) % (kSize - 3000);
        if (!ReadsRight(*source, at, 3000)) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A stream damaged, ended short or going on past its size gives no bytes
// from where it fails on, before or after a read behind it.
TEST(DecodedSource, AReadPastWhereTheStreamFailsFails) {
  constexpr std::uint64_t kSize = 200'000;
  const struct {
    const char* what;
    Fake fake;
    std::uint64_t lastGood;  // bytes before it read
  } cases[] = {
      {"damaged", {.length = kSize, .damagedAt = 150'000}, 147'456},
      {"ended short", {.length = 150'000}, 147'456},
      {"a byte too long", {.length = kSize + 1}, 196'608},  // its check at the end fails: the last block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = Make(c.fake, kSize, kSmall);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(ReadsRight(*source, kSize - 100, 100));
    EXPECT_TRUE(ReadsRight(*source, 1000, 100));  // from the start again
    EXPECT_TRUE(ReadsRight(*source, c.lastGood - 100, 100));
    EXPECT_FALSE(ReadsRight(*source, kSize - 100, 100));
    EXPECT_FALSE(ReadsRight(*source, 0, kSize));
  }
}

std::atomic<bool> stop{false};
bool Stopped() { return stop.load(); }

TEST(DecodedSource, StopsOnceInterruptedAndGoesOnAfter) {
  constexpr std::uint64_t kSize = 1'000'000;
  const auto source = Make({.length = kSize}, kSize, kSmall, nullptr, Stopped);
  ASSERT_NE(source, nullptr);
  stop = true;
  EXPECT_FALSE(ReadsRight(*source, 500'000, 10));
  stop = false;
  EXPECT_TRUE(ReadsRight(*source, 500'000, 10));
  EXPECT_TRUE(ReadsRight(*source, 10, 10));
}

// The cache and the restart points come out of the budget, and go back to it.
TEST(DecodedSource, TakesItsMemoryFromTheBudget) {
  constexpr std::uint64_t kSize = 1'000'000;
  const auto budget = std::make_shared<MemoryBudget>(4096 + 100);
  {
    const auto source = Make({.length = kSize}, kSize, kSmall, budget);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(ReadsRight(*source, kSize - 10, 10));
    EXPECT_TRUE(ReadsRight(*source, 10, 10));
    EXPECT_TRUE(ReadsRight(*source, 600'000, 10));
    EXPECT_LT(source->Decoded().points, kSize / 50'000 - 1);  // not room for all
    EXPECT_GT(source->Decoded().points, 0u);
    EXPECT_EQ(Make({.length = kSize}, kSize, kSmall, budget), nullptr);  // not a block left
  }
  EXPECT_NE(Make({.length = kSize}, kSize, kSmall, budget), nullptr);
}

}  // namespace
}  // namespace quennet
