/*
 * Decodes the bzip2 streams of a file as one run of bytes that can be entered again at the start
 * of a later stream. OpenBzip2 runs a Bzip2Decoder once to the end to learn the size and gather
 * restart points, rewinds it and hands it to a DecodedSource. The decoder keeps its libbz2 state,
 * its feed buffer and its place in the file together, and Begin resets all of them for a stream.
 * Memory for the decoder is claimed from the budget before it is made.
 */
#include "formats/bzip2/bzip2_container.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "drives/dos_status.h"
#include "media/byte_order.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;
constexpr unsigned char kBlockMagic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char kEndMagic[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
// What libbz2's decoder holds for the largest blocks (900 kB): four bytes
// a block byte, and its tables.
constexpr std::uint64_t kDecoderBytes = 4 * 900'000 + 128 * 1024;

// at must not lie past the end of the file, or the subtraction wraps.
bool BeginsStream(const ByteSource& file, std::uint64_t at) {
  unsigned char head[4];
  return file.Size() - at >= sizeof head && file.ReadAt(at, head, sizeof head) && std::memcmp(head, "BZh", 3) == 0 &&
         head[3] >= '1' && head[3] <= '9';
}

void PutLe64(unsigned char* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The streams of file, one after another. A restart point is the start of
// a stream after the first, where decoding begins afresh.
class Bzip2Decoder : public StreamDecoder {
 public:
  explicit Bzip2Decoder(std::shared_ptr<const ByteSource> file) : file_(std::move(file)), buffer_(kFeedBytes) {
    Restart(nullptr);
  }
  ~Bzip2Decoder() override { End(); }
  // s_ owns memory allocated by libbz2, which two copies would both release.
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  // Null means the start of the file. Otherwise the state is the eight bytes TakeRestartPoint
  // wrote, the stream's position in the file.
  bool Restart(const RestartPoint* point) override {
    std::uint64_t at = 0;
    if (point != nullptr) {
      if (point->state.size() != 8) return Break();
      at = Le64(point->state.data());
    }
    return at < file_->Size() && Begin(at);
  }

  DecodeStep Decode(unsigned char* out, std::size_t room, std::size_t& made) override {
    made = 0;
    if (done_) return DecodeStep::kEnded;
    if (!ready_) return DecodeStep::kDamaged;
    // libbz2 counts the room in an unsigned int.
    room = std::min<std::size_t>(room, UINT_MAX);
    while (made < room) {
      // Refilled only when libbz2 has used everything, because next_in still points into the
      // buffer until then.
      if (s_.avail_in == 0 && feedAt_ < file_->Size()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), file_->Size() - feedAt_));
        if (!file_->ReadAt(feedAt_, buffer_.data(), n)) {
          Break();
          return DecodeStep::kUnreadable;
        }
        feedAt_ += n;
        s_.next_in = reinterpret_cast<char*>(buffer_.data());
        s_.avail_in = static_cast<unsigned>(n);
      }
      const bool fed = s_.avail_in > 0;
      s_.next_out = reinterpret_cast<char*>(out + made);
      s_.avail_out = static_cast<unsigned>(room - made);
      const int rc = BZ2_bzDecompress(&s_);
      const std::size_t n = room - made - s_.avail_out;
      made += n;
      if (n > 0) atStart_ = false;
      if (rc == BZ_STREAM_END) {
        // The byte after the stream's end: what was fed less what libbz2 left. With 65536 bytes
        // fed and 1000 left it is 64536.
        const std::uint64_t next = feedAt_ - s_.avail_in;
        // Returns at each new stream even with room to spare, so that the caller can see
        // AtRestartPoint before the stream gives a byte. made may therefore be 0 with kMade, as
        // after an empty stream.
        if (BeginsStream(*file_, next)) return Begin(next) ? DecodeStep::kMade : DecodeStep::kDamaged;
        End();
        done_ = true;
        return DecodeStep::kEnded;
      }
      // With no byte left to give and none made, none ever will be: the
      // stream is cut short.
      if (rc != BZ_OK || (!fed && n == 0)) {
        Break();
        return DecodeStep::kDamaged;
      }
    }
    return DecodeStep::kMade;
  }

  bool AtRestartPoint() const override { return ready_ && atStart_; }
  // The position is that of the current stream's start, so out matches it only while
  // AtRestartPoint is true.
  RestartPoint TakeRestartPoint(std::uint64_t out) const override {
    RestartPoint point{out, std::vector<unsigned char>(8)};
    PutLe64(point.state.data(), streamAt_);
    return point;
  }

 private:
  // Ends the decoder before making another, so none leaks. Clearing s_ also drops the input still
  // buffered, and feeding begins again at the new position.
  bool Begin(std::uint64_t at) {
    End();
    done_ = false;
    s_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    streamAt_ = at;
    feedAt_ = at;
    atStart_ = true;
    return ready_;
  }
  // May be called repeatedly: ready_ tells whether libbz2 holds anything to release.
  void End() {
    if (ready_) BZ2_bzDecompressEnd(&s_);
    ready_ = false;
  }
  // Returns false for its callers to pass on. With ready_ and done_ both false, Decode answers
  // kDamaged until a Restart succeeds.
  bool Break() {
    End();
    done_ = false;
    return false;
  }

  std::shared_ptr<const ByteSource> file_;
  std::vector<unsigned char> buffer_;
  bz_stream s_{};
  bool ready_ = false;
  bool done_ = false;
  bool atStart_ = false;
  std::uint64_t streamAt_ = 0;
  std::uint64_t feedAt_ = 0;
};

}  // namespace

bool LooksLikeBzip2(const ByteSource& file) {
  unsigned char head[10];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) && std::memcmp(head, "BZh", 3) == 0 &&
         head[3] >= '1' && head[3] <= '9' &&
         (std::memcmp(head + 4, kBlockMagic, 6) == 0 || std::memcmp(head + 4, kEndMagic, 6) == 0);
}

Opening OpenBzip2(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                  const DecodedSourceLimits& lazy) {
  Opening c;
  c.layers.emplace_back("bzip2");
  const std::shared_ptr<MemoryBudget> budget =
      limits.budget ? limits.budget : std::make_shared<MemoryBudget>(limits.maxInflatedBytes);
  // The share may come out smaller than asked, hence the check of what it holds: 3,731,072 bytes
  // are needed.
  BudgetShare decoderRoom(budget, kDecoderBytes);
  if (decoderRoom.Bytes() < kDecoderBytes) {
    c.Refuse("the images inflate to more than " + SizeText(budget->Bytes()) + " in all");
    return c;
  }
  auto decoder = std::make_unique<Bzip2Decoder>(file);
  Result<MeasuredStream> measured = MeasureStream(*decoder, RestartTable(budget), lazy, limits.interrupted);
  if (!measured) {
    c.Refuse(MeasureProblem("bzip2", measured.Error()));
    return c;
  }
  const std::uint64_t size = measured->size;
  // Measuring left the decoder at the end of the data, and the source is given one that stands at
  // the start.
  if (!decoder->Restart(nullptr)) {
    c.Refuse("bzip2 data is damaged");
    return c;
  }
  const std::shared_ptr<DecodedSource> image =
      DecodedSource::Make(std::move(decoder), size, std::move(measured->points), budget, lazy, limits.interrupted);
  if (image == nullptr) {
    c.Refuse("the images inflate to more than " + SizeText(budget->Bytes()) + " in all");
    return c;
  }
  image->KeepLast(std::move(measured->last));
  // The decoder lives on within the image, so its share of the budget is handed over with it and
  // does not end with this function.
  c.image = Holding(image, std::move(decoderRoom));
  return c;
}

}  // namespace quennet
