// The bytes a compressed stream decodes to, as a byte source decoded
// lazily: forward only as far as the reads need. A read behind what is
// decoded is served from a cache of recent decoded blocks, or decoded again
// from the nearest restart point before it. The cache and the restart
// points are taken from the run's memory budget: the stream's size bounds
// nothing held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "media/byte_source.h"
#include "media/failure.h"
#include "media/memory_budget.h"
#include "media/stream_decoder.h"

namespace quennet {

struct DecodedSourceLimits {
  // The unit of the cache: what one read behind it decodes at least.
  std::size_t blockBytes = std::size_t{64} << 10;
  // Decoded bytes kept for reads behind the decoder (at least one block).
  // A stream no larger than this is inflated whole at open, where its
  // container can check it there (it takes no more memory that way).
  std::uint64_t cacheBytes = std::uint64_t{8} << 20;
  // Output between two restart points, at least: a read behind the cache
  // decodes at most about this much more than it asks for.
  std::uint64_t restartSpacing = std::uint64_t{4} << 20;
};

// Restart points in order of output, their state's bytes taken from a
// budget; a point the budget has no room for is not kept.
class RestartTable {
 public:
  explicit RestartTable(std::shared_ptr<MemoryBudget> budget = nullptr) : budget_(std::move(budget)) {}

  // Keeps point when it lies past the last one and the budget has room;
  // false when it does not keep it.
  bool Add(RestartPoint point);
  // The last point at or before out, or null.
  const RestartPoint* Before(std::uint64_t out) const;
  std::size_t Count() const { return points_.size(); }
  // True once the budget refused a point: none is taken after it.
  bool Full() const { return full_; }
  std::uint64_t LastOut() const { return points_.empty() ? 0 : points_.back().out; }

 private:
  std::shared_ptr<MemoryBudget> budget_;
  std::vector<RestartPoint> points_;
  std::vector<BudgetShare> shares_;
  bool full_ = false;
};

// What decoding a stream once to its end found.
struct MeasuredStream {
  std::uint64_t size = 0;
  RestartTable points;
  std::vector<unsigned char> last;  // the last block, its cache's first
};

// Decodes the stream from its start to its end, taking a restart point
// every limits.restartSpacing where it can; its size and the points, or
// why it cannot be decoded: 161 for a damaged stream or a failing read, 157
// when interrupted() answers true (asked before each step).
Result<MeasuredStream> MeasureStream(StreamDecoder& decoder, RestartTable points, const DecodedSourceLimits& limits,
                                     bool (*interrupted)());
// Why a stream of format ("gzip", "LZMA") could not be measured, in the
// words of its refusal: its data damaged, its file unreadable, or the
// opening interrupted.
std::string MeasureProblem(std::string_view format, const Failure& failure);

class DecodedSource : public ByteSource {
 public:
  // What the source decoded since it was made, for the measurements.
  struct Counts {
    std::uint64_t decodedBytes = 0;  // output decoded, again after each restart
    std::uint64_t restarts = 0;      // decodings begun again behind where the decoder stood
    std::uint64_t points = 0;        // restart points kept
  };

  // The size bytes decoder makes, read lazily: its cache of up to
  // limits.cacheBytes taken from budget (at least one block; null when the
  // budget has not that much left), points the ones known already.
  // interrupted, when set, is asked before each step of a decode: a read it
  // stops fails. A read fails too when the stream is damaged before its end,
  // ends before size bytes, or goes on past them (its check made when a read
  // reaches the end): never made-up bytes.
  static std::shared_ptr<DecodedSource> Make(std::unique_ptr<StreamDecoder> decoder, std::uint64_t size,
                                             RestartTable points, std::shared_ptr<MemoryBudget> budget,
                                             const DecodedSourceLimits& limits, bool (*interrupted)());

  // Safe from several threads: one lock serves them in turn, the cache's
  // copies and the decoding alike.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }
  // True once the last block is in the cache.
  bool EndAtHand() const override;
  Counts Decoded() const;
  // Keeps bytes, the stream's last block, in the cache.
  void KeepLast(std::vector<unsigned char> bytes);

 private:
  struct Block {
    std::uint64_t index;
    std::vector<unsigned char> bytes;
  };
  DecodedSource(std::unique_ptr<StreamDecoder> decoder, std::uint64_t size, RestartTable points, BudgetShare share,
                const DecodedSourceLimits& limits, bool (*interrupted)());
  // The cached block index, decoded when it is not cached; null when it
  // cannot be had.
  const Block* Fetch(std::uint64_t index) const;
  // Decodes on from where the decoder stands to out: into the room bytes
  // of buffer that end at out when fill, else each step's bytes into buffer
  // and passed over. False when the stream ends or fails first.
  bool DecodeTo(std::uint64_t out, unsigned char* buffer, std::size_t room, bool fill) const;
  // Decodes on to start, scratch a block's room to pass bytes over in,
  // keeping the blocks just before start in the cache.
  bool SkipTo(std::uint64_t start, std::vector<unsigned char>& scratch) const;

  const std::uint64_t size_;
  const DecodedSourceLimits limits_;
  bool (*const interrupted_)();
  const BudgetShare share_;
  const std::size_t capacity_;  // blocks

  mutable std::mutex mutex_;
  mutable std::unique_ptr<StreamDecoder> decoder_;
  mutable RestartTable points_;
  mutable bool positioned_ = false;  // the decoder stands at pos_
  mutable std::uint64_t pos_ = 0;
  mutable bool ended_ = false;                    // the decoder said the stream ends at pos_
  mutable std::uint64_t damagedAt_ = UINT64_MAX;  // no read reaches past it
  mutable std::list<Block> blocks_;               // most recent first
  mutable std::unordered_map<std::uint64_t, std::list<Block>::iterator> cached_;
  mutable Counts counts_;
};

}  // namespace quennet
