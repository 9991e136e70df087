// Deflate's decoder on data zlib made here: decoding again from any of its
// restart points gives what a straight decode gave from there; a wrong
// check or cut stream is damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/deflate/deflate_decoder.h"
#include "media/decoded_source.h"
#include "media/memory_source.h"

namespace quennet {
namespace {

// Bytes that compress somewhat, in blocks of every kind.
std::vector<unsigned char> Sample(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned overflow wraps, so a seed gives the same bytes on each run; x steps for text bytes
    // too, which ties a noise byte to its place and the seed alone.
    x = x * 1103515245 + 12345;
    // Of every three stretches of 4096 bytes the first is noise, the other two a text repeating
    // every 7 bytes: 0 to 4095 hardly compress, 4096 to 12287 shrink to very little. The noise is
    // x's top byte, as the low bits of such a generator repeat soon.
    bytes[i] = (i / 4096) % 3 == 0 ? static_cast<unsigned char>(x >> 24) : static_cast<unsigned char>("DOSBOX "[i % 7]);
  }
  return bytes;
}

// zlib's output for bytes: raw (windowBits -15) or gzip (31).
std::vector<unsigned char> Deflated(const std::vector<unsigned char>& bytes, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for the whole output at once: the single deflate call below must reach Z_STREAM_END, with
  // no loop to hand it more space.
  std::vector<unsigned char> out(deflateBound(&z, bytes.size()) + 64);
  z.next_in = const_cast<unsigned char*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Goes on from where the decoder stands, be it new or just restarted. Bytes made by the closing
// step are kept too, even when that step is kDamaged.
std::vector<unsigned char> DecodeToEnd(StreamDecoder& decoder, DecodeStep& last) {
  std::vector<unsigned char> out, step(10'000);
  for (;;) {
    std::size_t made = 0;
    last = decoder.Decode(step.data(), step.size(), made);
    out.insert(out.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(made));
    if (last != DecodeStep::kMade) return out;
  }
}

// The cache holds just four blocks, so a read far behind the last one has to decode again from a
// restart point.
constexpr DecodedSourceLimits kClose{.blockBytes = 4096, .cacheBytes = 16384, .restartSpacing = 100'000};

TEST(DeflateDecoder, DecodesFromEachRestartPointAsStraight) {
  const std::vector<unsigned char> a = Sample(1'500'000, 1), b = Sample(700'000, 2);
  std::vector<unsigned char> both = a;
  both.insert(both.end(), b.begin(), b.end());
  std::vector<unsigned char> gzip = Deflated(a, 31), second = Deflated(b, 31);
  // Gzip members may follow one another in one file and decode to their contents joined: here
  // 1,500,000 and 700,000 bytes give 2,200,000.
  gzip.insert(gzip.end(), second.begin(), second.end());
  const std::vector<unsigned char> raw = Deflated(a, -15);
  const struct {
    const char* what;
    const std::vector<unsigned char>& file;
    DeflateFraming framing;
    const std::vector<unsigned char>& expected;
  } cases[] = {
      {"raw", raw, DeflateFraming::kRaw, a},
      {"two gzip members", gzip, DeflateFraming::kGzip, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = std::make_shared<MemorySource>(c.file);
    // This describes a alone, yet the two gzip members must still decode to both: with gzip
    // framing the trailers are what counts.
    const DeflateCheck check{static_cast<std::uint32_t>(crc32_z(0, a.data(), a.size())), a.size()};
    DeflateDecoder decoder(file, 0, c.file.size(), c.framing, check);
    Result<MeasuredStream> measured = MeasureStream(decoder, RestartTable(), kClose, nullptr);
    ASSERT_TRUE(measured) << measured.Error().reason;
    EXPECT_EQ(measured->size, c.expected.size());
    // A reference into measured, whose table is moved into the source further down; points must
    // not be read after that.
    const RestartTable& points = measured->points;
    ASSERT_GE(points.Count(), c.expected.size() / 200'000);
    for (std::uint64_t at = 0; at < c.expected.size(); at += 100'000) {
      const RestartPoint* point = points.Before(at);
      if (point == nullptr) continue;
      SCOPED_TRACE(point->out);
      // The decoder has already run to its end, so Restart has to replace all of its state from
      // the point.
      ASSERT_TRUE(decoder.Restart(point));
      DecodeStep last = DecodeStep::kMade;
      const std::vector<unsigned char> rest = DecodeToEnd(decoder, last);
      EXPECT_EQ(last, DecodeStep::kEnded);
      // A point's out is its offset in the decoded bytes: from one at 600,000 of 1,500,000,
      // exactly the last 900,000 must come.
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), c.expected.begin() + static_cast<std::ptrdiff_t>(point->out),
                             c.expected.end()) &&
                  rest.size() == c.expected.size() - point->out);
    }
    // And the source over it reads any part as it is.
    auto fresh = std::make_unique<DeflateDecoder>(file, 0, c.file.size(), c.framing, check);
    const auto source = DecodedSource::Make(std::move(fresh), c.expected.size(), std::move(measured->points),
                                            nullptr, kClose, nullptr);
    ASSERT_NE(source, nullptr);
    // The order jumps back on purpose: 400,000 comes after a read near the end, far outside the
    // cache, which forces the restart expected below. Each read of 5000 bytes spans more than one
    // block.
    for (const std::uint64_t at : {std::uint64_t{2000000}, std::uint64_t{10}, std::uint64_t{1234567}, std::uint64_t{c.expected.size() - 5000}, std::uint64_t{400000}}) {
      // Skips 2,000,000 for the raw case, which has only 1,500,000 bytes.
      if (at + 5000 > c.expected.size()) continue;
      std::vector<unsigned char> got(5000);
      ASSERT_TRUE(source->ReadAt(at, got.data(), got.size())) << at;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), c.expected.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    }
    EXPECT_GT(source->Decoded().restarts, 0u);
  }
}

TEST(DeflateDecoder, AWrongCheckOrACutStreamIsDamaged) {
  const std::vector<unsigned char> a = Sample(300'000, 3);
  const std::vector<unsigned char> raw = Deflated(a, -15), gzip = Deflated(a, 31);
  const auto crc = static_cast<std::uint32_t>(crc32_z(0, a.data(), a.size()));
  std::vector<unsigned char> badTrailer = gzip;
  // A gzip trailer is 8 bytes, the CRC and then the size, so this flips a bit of the stored CRC
  // and leaves the data intact.
  badTrailer[badTrailer.size() - 8] ^= 1;
  const struct {
    const char* what;
    std::vector<unsigned char> file;
    DeflateFraming framing;
    // Raw deflate carries neither CRC nor size, so they are given here; gzip brings its own, and
    // its cases leave this empty.
    DeflateCheck check;
    DecodeStep last;
  } cases[] = {
      {"as made", raw, DeflateFraming::kRaw, {crc, a.size()}, DecodeStep::kEnded},
      {"a wrong CRC", raw, DeflateFraming::kRaw, {crc ^ 1, a.size()}, DecodeStep::kDamaged},
      {"a wrong size", raw, DeflateFraming::kRaw, {crc, a.size() + 1}, DecodeStep::kDamaged},
      {"cut short", {raw.begin(), raw.end() - 10}, DeflateFraming::kRaw, {crc, a.size()}, DecodeStep::kDamaged},
      {"gzip as made", gzip, DeflateFraming::kGzip, {}, DecodeStep::kEnded},
      {"a wrong gzip trailer", badTrailer, DeflateFraming::kGzip, {}, DecodeStep::kDamaged},
      {"gzip cut in its trailer", {gzip.begin(), gzip.end() - 3}, DeflateFraming::kGzip, {}, DecodeStep::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeflateDecoder decoder(std::make_shared<MemorySource>(c.file), 0, c.file.size(), c.framing, c.check);
    DecodeStep last = DecodeStep::kMade;
    // The bytes are dropped, as only the closing step matters: a wrong check can show only once
    // everything has been decoded.
    DecodeToEnd(decoder, last);
    EXPECT_EQ(last, c.last);
  }
}

}  // namespace
}  // namespace quennet
