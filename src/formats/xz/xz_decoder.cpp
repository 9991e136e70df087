/*
 * Steps liblzma over a file in pieces of at most 64 KiB, writing into the caller's buffer.
 * XzDecoder picks a block in Restart, opens it in BeginBlock on the next Decode, and feeds it only
 * that block's bytes; LzmaAloneDecoder runs one stream from byte 0. Both keep their place between
 * calls, and after a failure Decode reports damage until a Restart succeeds.
 */
#include "formats/xz/xz_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;

void PutLe64(unsigned char* p, std::uint64_t value) {
  // Lowest byte first, as Le64 in Restart reads it back: 258 becomes 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

RestartPoint XzBlockPoint(std::size_t index, std::uint64_t out) {
  RestartPoint point{out, std::vector<unsigned char>(8)};
  PutLe64(point.state.data(), index);
  return point;
}

XzDecoder::XzDecoder(std::shared_ptr<const ByteSource> file, std::shared_ptr<const std::vector<XzBlock>> blocks)
    : file_(std::move(file)), blocks_(std::move(blocks)), buffer_(kFeedBytes) {}

// Frees what liblzma holds for z_; on a stream never begun there is nothing to free.
XzDecoder::~XzDecoder() { lzma_end(&z_); }

bool XzDecoder::Restart(const RestartPoint* point) {
  // Only the position is reset here; z_ is set up anew when BeginBlock runs. Without a point,
  // decoding begins at block 0.
  inBlock_ = false;
  broken_ = false;
  next_ = 0;
  if (point != nullptr) {
    if (point->state.size() != 8) return broken_ = true, false;
    const std::uint64_t index = Le64(point->state.data());
    // The output offset must match too, so a point taken from another block table is refused
    // rather than decoded at the wrong place.
    if (index >= blocks_->size() || (*blocks_)[static_cast<std::size_t>(index)].out != point->out) {
      return broken_ = true, false;
    }
    next_ = static_cast<std::size_t>(index);
  }
  return true;
}

bool XzDecoder::Feed() {
  // Stops at the block's end, so liblzma never sees bytes of the next block or the index.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), blockEnd_ - feedAt_));
  if (n > 0 && !file_->ReadAt(feedAt_, buffer_.data(), n)) return false;
  feedAt_ += n;
  z_.next_in = buffer_.data();
  z_.avail_in = n;
  return true;
}

DecodeStep XzDecoder::BeginBlock() {
  const XzBlock& b = (*blocks_)[next_];
  unsigned char header[LZMA_BLOCK_HEADER_SIZE_MAX];
  if (!file_->ReadAt(b.at, header, 1)) return DecodeStep::kUnreadable;
  // The decoder keeps block_ until the block ends; the filters' options
  // only until it begins.
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  block_ = lzma_block{};
  block_.version = 1;
  block_.check = b.check;
  block_.filters = filters;
  block_.header_size = lzma_block_header_size_decode(header[0]);
  if (header[0] == 0 || block_.header_size > b.unpadded) return DecodeStep::kDamaged;
  if (!file_->ReadAt(b.at + 1, header + 1, block_.header_size - 1)) return DecodeStep::kUnreadable;
  if (lzma_block_header_decode(&block_, nullptr, header) != LZMA_OK) return DecodeStep::kDamaged;
  // The index's sizes, which the header may omit, are held to as well.
  lzma_ret r = lzma_block_compressed_size(&block_, b.unpadded);
  // The header may leave the size out; when it gives one, it must agree with the index.
  if (r == LZMA_OK && block_.uncompressed_size != LZMA_VLI_UNKNOWN && block_.uncompressed_size != b.size) {
    r = LZMA_DATA_ERROR;
  }
  // Set even when the header omits it, so the decoder itself fails a block that makes more or less
  // than the index says.
  block_.uncompressed_size = b.size;
  if (r == LZMA_OK) r = lzma_block_decoder(&z_, &block_);
  // Runs whether or not the set-up succeeded, so no path below leaks the options.
  for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
  // The array is local to this call while block_ lives on, so the pointer must not stay.
  block_.filters = nullptr;
  if (r != LZMA_OK) return DecodeStep::kDamaged;
  feedAt_ = b.at + block_.header_size;
  blockEnd_ = b.at + b.Total();
  // Drops input left from an earlier block, so the first Decode step feeds from feedAt_.
  z_.avail_in = 0;
  inBlock_ = true;
  return DecodeStep::kMade;
}

// Works within one block a call, so it may return kMade with less than room filled, or with
// nothing when only the block's end was left. That stop is what lets AtRestartPoint be true
// between blocks.
DecodeStep XzDecoder::Decode(unsigned char* out, std::size_t room, std::size_t& made) {
  made = 0;
  if (broken_) return DecodeStep::kDamaged;
  if (!inBlock_) {
    if (next_ == blocks_->size()) return DecodeStep::kEnded;
    const DecodeStep begun = BeginBlock();
    if (begun != DecodeStep::kMade) {
      broken_ = true;
      return begun;
    }
  }
  while (made < room) {
    if (z_.avail_in == 0 && feedAt_ < blockEnd_ && !Feed()) {
      broken_ = true;
      return DecodeStep::kUnreadable;
    }
    z_.next_out = out + made;
    z_.avail_out = room - made;
    const lzma_ret r = lzma_code(&z_, LZMA_RUN);
    made = room - z_.avail_out;
    if (r == LZMA_STREAM_END) {
      // The block decoder has taken its padding and check: its bytes end there.
      if (z_.avail_in != 0 || feedAt_ != blockEnd_) return broken_ = true, DecodeStep::kDamaged;
      inBlock_ = false;
      ++next_;
      return DecodeStep::kMade;
    }
    // Covers a block cut short as well: with no input left, liblzma soon reports that it can make
    // no progress, which ends the loop.
    if (r != LZMA_OK) return broken_ = true, DecodeStep::kDamaged;
  }
  return DecodeStep::kMade;
}

LzmaAloneDecoder::LzmaAloneDecoder(std::shared_ptr<const ByteSource> file, std::uint64_t most)
    : file_(std::move(file)), most_(most), buffer_(kFeedBytes) {
  // Makes the decoder ready at once; a failed set-up shows as kDamaged from the first Decode.
  Restart(nullptr);
}

LzmaAloneDecoder::~LzmaAloneDecoder() { lzma_end(&z_); }

bool LzmaAloneDecoder::Restart(const RestartPoint* point) {
  done_ = false;
  made_ = 0;
  // Back to the header, not past it: lzma_alone_decoder parses those 13 bytes itself.
  feedAt_ = 0;
  z_.avail_in = 0;
  // Its dictionary was taken from the budget at open, from the header.
  ready_ = point == nullptr && lzma_alone_decoder(&z_, UINT64_MAX) == LZMA_OK;
  return ready_;
}

DecodeStep LzmaAloneDecoder::Decode(unsigned char* out, std::size_t room, std::size_t& made) {
  made = 0;
  if (done_) return DecodeStep::kEnded;
  if (!ready_) return DecodeStep::kDamaged;
  while (made < room) {
    if (z_.avail_in == 0 && feedAt_ < file_->Size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), file_->Size() - feedAt_));
      if (!file_->ReadAt(feedAt_, buffer_.data(), n)) {
        ready_ = false;
        return DecodeStep::kUnreadable;
      }
      feedAt_ += n;
      z_.next_in = buffer_.data();
      z_.avail_in = n;
    }
    z_.next_out = out + made;
    z_.avail_out = room - made;
    // Once the last byte is handed over, LZMA_FINISH says no more will come, so a stream cut short
    // ends in an error.
    const lzma_ret r = lzma_code(&z_, feedAt_ == file_->Size() ? LZMA_FINISH : LZMA_RUN);
    const std::size_t n = room - made - z_.avail_out;
    made += n;
    made_ += n;
    // made_ counts over all calls since Restart, so the cap holds for the whole stream and not for
    // one buffer.
    if (made_ > most_ || (r != LZMA_OK && r != LZMA_STREAM_END)) return ready_ = false, DecodeStep::kDamaged;
    if (r == LZMA_STREAM_END) {
      done_ = true;
      // Comes together with the last bytes in made, unlike XzDecoder, which reports its end in a
      // call of its own.
      return DecodeStep::kEnded;
    }
  }
  return DecodeStep::kMade;
}

}  // namespace quennet
