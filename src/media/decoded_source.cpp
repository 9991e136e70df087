/*
 * Serves random reads of a stream that can only be decoded forward, by keeping recent blocks and
 * saved decoder states. MeasureStream runs a decoder to its end for the size, restart points and
 * last block that a DecodedSource can start from. ReadAt takes a read block by block through
 * Fetch, which answers from the cache or puts the decoder at or before the block; SkipTo then
 * brings it to the block's start and DecodeTo fills it. Those three share the decoder, its
 * position, the points and the cache without locking, so they must run under the mutex ReadAt
 * holds.
 */
#include "media/decoded_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "drives/dos_status.h"

namespace quennet {
namespace {

// One step of decoding at pos, moved on by what it made; a restart point
// taken after it when one is due and can be had.
DecodeStep Step(StreamDecoder& decoder, RestartTable& points, const DecodedSourceLimits& limits, std::uint64_t& pos,
                unsigned char* out, std::size_t room, std::size_t& made) {
  made = 0;
  const DecodeStep step = decoder.Decode(out, room, made);
  pos += made;
  // LastOut is 0 for an empty table, so the first point also lies a full spacing from the start.
  // Output decoded again behind the last point fails pos > LastOut, which also keeps the unsigned
  // difference from wrapping.
  if (step == DecodeStep::kMade && !points.Full() && pos > points.LastOut() &&
      pos - points.LastOut() >= limits.restartSpacing && decoder.AtRestartPoint()) {
    points.Add(decoder.TakeRestartPoint(pos));
  }
  return step;
}

bool Asked(bool (*interrupted)()) { return interrupted != nullptr && interrupted(); }

}  // namespace

bool RestartTable::Add(RestartPoint point) {
  if (full_ || (!points_.empty() && point.out <= points_.back().out)) return false;
  const std::uint64_t bytes = point.state.size() + sizeof point;
  BudgetShare share(budget_, bytes);
  // A share that comes up short gives its bytes back when it goes out of scope here.
  if (share.Bytes() < bytes) {
    full_ = true;  // later points would be refused alike
    return false;
  }
  points_.push_back(std::move(point));
  shares_.push_back(std::move(share));
  return true;
}

const RestartPoint* RestartTable::Before(std::uint64_t out) const {
  const auto after = std::upper_bound(points_.begin(), points_.end(), out,
                                      [](std::uint64_t o, const RestartPoint& p) { return o < p.out; });
  // With points at 4, 8 and 12 MiB, out at 9 MiB finds 12 and steps back to 8, while 3 MiB gives
  // null. The pointer holds only until the next Add, which may move the points.
  return after == points_.begin() ? nullptr : &*(after - 1);
}

Result<MeasuredStream> MeasureStream(StreamDecoder& decoder, RestartTable points, const DecodedSourceLimits& limits,
                                     bool (*interrupted)()) {
  // Each block is decoded in place, so that the last is at hand at the end.
  std::vector<unsigned char> block(std::max<std::size_t>(limits.blockBytes, 1));
  std::uint64_t pos = 0, blockStart = 0;
  for (;;) {
    if (Asked(interrupted)) return Unreadable("opening was interrupted");
    // A full block is overwritten from its front, so blocks begin at multiples of the block size:
    // 150000 bytes in blocks of 65536 leave 18928 in the last.
    if (pos - blockStart == block.size()) blockStart = pos;
    const std::size_t at = static_cast<std::size_t>(pos - blockStart);
    std::size_t made = 0;
    switch (Step(decoder, points, limits, pos, block.data() + at, block.size() - at, made)) {
      case DecodeStep::kMade: break;
      case DecodeStep::kEnded:
        block.resize(static_cast<std::size_t>(pos - blockStart));
        return MeasuredStream{pos, std::move(points), std::move(block)};
      case DecodeStep::kDamaged: return Unreadable("the stream is damaged", kSectorNotFound);
      case DecodeStep::kUnreadable: return Unreadable("the file cannot be read", kReadFault);
    }
  }
}

std::string MeasureProblem(std::string_view format, const Failure& failure) {
  if (failure.status == kSectorNotFound) return std::string(format) + " data is damaged";
  if (failure.status == kReadFault) return std::string(format) + " file cannot be read";
  return "opening was interrupted";
}

std::shared_ptr<DecodedSource> DecodedSource::Make(std::unique_ptr<StreamDecoder> decoder, std::uint64_t size,
                                                   RestartTable points, std::shared_ptr<MemoryBudget> budget,
                                                   const DecodedSourceLimits& limits, bool (*interrupted)()) {
  DecodedSourceLimits fixed = limits;
  fixed.blockBytes = std::max<std::size_t>(fixed.blockBytes, 1);
  // A stream smaller than the cache keeps no more than itself.
  const std::uint64_t want =
      std::max<std::uint64_t>(std::min(fixed.cacheBytes, std::max<std::uint64_t>(size, 1)), fixed.blockBytes);
  BudgetShare share(std::move(budget), want);
  if (share.Bytes() < std::min<std::uint64_t>(fixed.blockBytes, want)) return nullptr;
  // Only whole blocks are of use: a 100 KiB stream with 64 KiB blocks asks for 100 KiB, keeps 64
  // and gives back 36.
  if (share.Bytes() >= fixed.blockBytes) share.Keep(share.Bytes() / fixed.blockBytes * fixed.blockBytes);
  return std::shared_ptr<DecodedSource>(
      new DecodedSource(std::move(decoder), size, std::move(points), std::move(share), fixed, interrupted));
}

// The decoder must stand at the stream's start, since positioned_ is true with pos_ at 0 and a
// first read may decode without a Restart. limits.blockBytes must not be 0; Make sees to that.
DecodedSource::DecodedSource(std::unique_ptr<StreamDecoder> decoder, std::uint64_t size, RestartTable points,
                             BudgetShare share, const DecodedSourceLimits& limits, bool (*interrupted)())
    : size_(size),
      limits_(limits),
      interrupted_(interrupted),
      share_(std::move(share)),
      capacity_(static_cast<std::size_t>(std::max<std::uint64_t>(share_.Bytes() / limits.blockBytes, 1))),
      decoder_(std::move(decoder)),
      points_(std::move(points)),
      positioned_(true) {
  counts_.points = points_.Count();
}

DecodedSource::Counts DecodedSource::Decoded() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  Counts counts = counts_;
  counts.points = points_.Count();
  return counts;
}

bool DecodedSource::EndAtHand() const {
  if (size_ == 0) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  return cached_.contains((size_ - 1) / limits_.blockBytes);
}

void DecodedSource::KeepLast(std::vector<unsigned char> bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t index = size_ == 0 ? 0 : (size_ - 1) / limits_.blockBytes;
  // A block of the wrong length is dropped, as reads trust the cached length. Fetch serves a
  // cached block without its check of the stream's end, so bytes should come from a decoding that
  // reached it.
  if (size_ == 0 || bytes.size() != size_ - index * limits_.blockBytes || cached_.contains(index)) return;
  if (blocks_.size() == capacity_) {
    cached_.erase(blocks_.back().index);
    blocks_.pop_back();
  }
  blocks_.push_front(Block{index, std::move(bytes)});
  cached_[index] = blocks_.begin();
}

bool DecodedSource::DecodeTo(std::uint64_t out, unsigned char* buffer, std::size_t room, bool fill) const {
  while (pos_ < out) {
    // Stopping here leaves pos_ true to the decoder, so a later read goes on from this place.
    if (Asked(interrupted_)) return false;
    std::size_t made = 0;
    const std::uint64_t before = pos_;
    // With fill, room must equal out - pos_ on entry; then room - left is what has been made so
    // far. With 16384 of 65536 bytes made, left is 49152 and the next step writes at 16384.
    const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(room, out - pos_));
    const DecodeStep step = Step(*decoder_, points_, limits_, pos_, fill ? buffer + (room - left) : buffer, left, made);
    counts_.decodedBytes += pos_ - before;
    if (step == DecodeStep::kMade) continue;
    if (step == DecodeStep::kEnded && pos_ == size_) {
      ended_ = true;
      continue;  // at out, or past what a read may ask
    }
    positioned_ = false;
    // Ended short of its size, or damaged: nothing from here on can be had.
    if (step != DecodeStep::kUnreadable) damagedAt_ = std::min(damagedAt_, pos_);
    return false;
  }
  return true;
}

bool DecodedSource::SkipTo(std::uint64_t start, std::vector<unsigned char>& scratch) const {
  const std::uint64_t bs = limits_.blockBytes;
  while (pos_ < start) {
    const std::uint64_t index = pos_ / bs;
    // The whole blocks just before the one asked for are kept too (what lies
    // near one read is often read next), in half the cache at most, and
    // beside the block being decoded.
    if (pos_ % bs == 0 && start - pos_ <= capacity_ / 2 * bs && capacity_ >= 2 && !cached_.contains(index)) {
      Block kept{index, {}};
      // Fetch holds its own block outside the list, so the list stays one short of capacity_ here.
      if (blocks_.size() + 1 >= capacity_) {
        kept.bytes = std::move(blocks_.back().bytes);
        cached_.erase(blocks_.back().index);
        blocks_.pop_back();
      }
      kept.bytes.resize(bs);
      if (!DecodeTo(pos_ + bs, kept.bytes.data(), kept.bytes.size(), true)) return false;
      blocks_.push_front(std::move(kept));
      cached_[index] = blocks_.begin();
      continue;
    }
    // Stopping at the block's end lets the test above be made afresh there: from 70000, with
    // blocks of 65536, this goes to 131072 or to start if that is nearer.
    const std::uint64_t to = std::min(start, (index + 1) * bs);
    if (!DecodeTo(to, scratch.data(), scratch.size(), false)) return false;
  }
  return true;
}

const DecodedSource::Block* DecodedSource::Fetch(std::uint64_t index) const {
  if (const auto it = cached_.find(index); it != cached_.end()) {
    // Splicing keeps the list's iterators valid, so cached_ needs no change.
    blocks_.splice(blocks_.begin(), blocks_, it->second);
    return &blocks_.front();
  }
  const std::uint64_t start = index * limits_.blockBytes;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(limits_.blockBytes, size_ - start));
  if (start + length > damagedAt_) return nullptr;
  // The block to decode into: a new one, or the one used least recently.
  Block block{index, {}};
  if (blocks_.size() == capacity_) {
    block.bytes = std::move(blocks_.back().bytes);
    cached_.erase(blocks_.back().index);
    blocks_.pop_back();
  }
  // Full size even for a short last block, because SkipTo uses it as scratch first.
  block.bytes.resize(limits_.blockBytes);
  const RestartPoint* point = points_.Before(start);
  // A point ahead of the decoder but not past start is worth a restart as well: it saves decoding
  // the bytes between.
  if (!positioned_ || pos_ > start || (point != nullptr && point->out > pos_)) {
    ++counts_.restarts;
    if (!decoder_->Restart(point)) {
      positioned_ = false;
      return nullptr;
    }
    positioned_ = true;
    ended_ = false;
    pos_ = point != nullptr ? point->out : 0;
  }
  if (!SkipTo(start, block.bytes) || !DecodeTo(start + length, block.bytes.data(), length, true)) return nullptr;
  if (start + length == size_) {
    // The end: the stream must end here, its checks holding.
    while (!ended_) {
      if (Asked(interrupted_)) return nullptr;
      // One byte of room is enough to tell an end from a stream that goes on past size_. A step
      // that makes nothing without ending is simply repeated.
      unsigned char probe = 0;
      std::size_t made = 0;
      const DecodeStep step = decoder_->Decode(&probe, 1, made);
      ended_ = step == DecodeStep::kEnded && made == 0;
      if (ended_) break;
      if (step == DecodeStep::kMade && made == 0) continue;
      positioned_ = false;
      // size_ - 1 bars just the last block: the blocks before it end at or below that mark.
      if (step != DecodeStep::kUnreadable) damagedAt_ = std::min(damagedAt_, size_ - 1);
      return nullptr;
    }
  }
  block.bytes.resize(length);
  blocks_.push_front(std::move(block));
  cached_[index] = blocks_.begin();
  return &blocks_.front();
}

bool DecodedSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  // Testing offset first keeps size_ - offset from wrapping, and no sum is formed that could
  // overflow.
  if (offset > size_ || size_ - offset < size) return false;
  if (size == 0) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  auto* out = static_cast<unsigned char*>(buffer);
  const std::uint64_t end = offset + size;
  for (std::uint64_t at = offset; at < end;) {
    const Block* block = Fetch(at / limits_.blockBytes);
    if (block == nullptr) return false;
    const std::uint64_t blockStart = block->index * limits_.blockBytes;
    const std::size_t from = static_cast<std::size_t>(at - blockStart);
    // With blocks of 65536, 10000 bytes at 60000 are copied as 5536 from block 0 and 4464 from
    // block 1. The copy comes before the next Fetch, which may evict this block.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block->bytes.size() - from, end - at));
    std::memcpy(out + (at - offset), block->bytes.data() + from, n);
    at += n;
  }
  return true;
}

}  // namespace quennet
