// liblzma's decoders a step at a time for a decoded source: an xz file's
// blocks, each begun on its own from the table its indexes give, and a
// legacy LZMA_Alone stream, begun only from its start.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"
#include "media/stream_decoder.h"

namespace quennet {

// One block of an xz file as its stream's index lists it.
struct XzBlock {
  std::uint64_t at = 0;        // its header's offset in the file
  std::uint64_t unpadded = 0;  // header, data and check, as the index records
  std::uint64_t out = 0;       // where its output begins in the whole file's
  std::uint64_t size = 0;      // its output's size
  lzma_check check = LZMA_CHECK_NONE;
  // Its bytes in the file, the padding before the check included.
  std::uint64_t Total() const { return (unpadded + 3) / 4 * 4; }
};

// A restart point at block index of an xz file.
RestartPoint XzBlockPoint(std::size_t index, std::uint64_t out);

class XzDecoder : public StreamDecoder {
 public:
  // The blocks of file, in order, each checked by liblzma against its
  // check and the sizes its index gives.
  XzDecoder(std::shared_ptr<const ByteSource> file, std::shared_ptr<const std::vector<XzBlock>> blocks);
  ~XzDecoder() override;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  bool Restart(const RestartPoint* point) override;
  DecodeStep Decode(unsigned char* out, std::size_t room, std::size_t& made) override;
  bool AtRestartPoint() const override { return !inBlock_ && next_ < blocks_->size(); }
  RestartPoint TakeRestartPoint(std::uint64_t out) const override { return XzBlockPoint(next_, out); }

 private:
  // Reads block next_'s header and begins decoding its data.
  DecodeStep BeginBlock();
  bool Feed();

  std::shared_ptr<const ByteSource> file_;
  std::shared_ptr<const std::vector<XzBlock>> blocks_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  lzma_block block_{};
  std::vector<unsigned char> buffer_;
  std::size_t next_ = 0;  // the block to begin next, or the one being decoded
  bool inBlock_ = false;
  bool broken_ = false;
  std::uint64_t feedAt_ = 0;  // the next file byte to give liblzma
  std::uint64_t blockEnd_ = 0;
};

// An LZMA_Alone stream: the whole of file from its header on. It ends at
// the size its header records, or at its end marker when it records none;
// it is damaged when it would make more than most bytes.
class LzmaAloneDecoder : public StreamDecoder {
 public:
  LzmaAloneDecoder(std::shared_ptr<const ByteSource> file, std::uint64_t most);
  ~LzmaAloneDecoder() override;
  LzmaAloneDecoder(const LzmaAloneDecoder&) = delete;
  LzmaAloneDecoder& operator=(const LzmaAloneDecoder&) = delete;

  bool Restart(const RestartPoint* point) override;
  DecodeStep Decode(unsigned char* out, std::size_t room, std::size_t& made) override;
  bool AtRestartPoint() const override { return false; }
  RestartPoint TakeRestartPoint(std::uint64_t out) const override { return RestartPoint{out, {}}; }

 private:
  std::shared_ptr<const ByteSource> file_;
  const std::uint64_t most_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  std::vector<unsigned char> buffer_;
  bool ready_ = false;
  bool done_ = false;
  std::uint64_t feedAt_ = 0;
  std::uint64_t made_ = 0;
};

}  // namespace quennet
