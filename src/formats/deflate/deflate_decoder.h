// Deflate data decoded a step at a time for a decoded source: a zip entry's
// raw stream, or a gzip file's members one after another. A restart point
// can be taken at any deflate block boundary: the bit position there and the
// last 32 KiB of output, given back to zlib with inflatePrime and
// inflateSetDictionary.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"
#include "media/stream_decoder.h"

namespace quennet {

enum class DeflateFraming {
  kRaw,   // one raw stream (a zip entry's), checked against a CRC-32 and size given
  kGzip,  // gzip members, each checked by its trailer; bytes after the last that begin none are ignored
};

// What a raw stream must make, when it ends.
struct DeflateCheck {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

class DeflateDecoder : public StreamDecoder {
 public:
  // The stream in the length bytes at offset in file. A raw one ends
  // matching check, or damaged.
  DeflateDecoder(std::shared_ptr<const ByteSource> file, std::uint64_t offset, std::uint64_t length,
                 DeflateFraming framing, DeflateCheck check = {});
  ~DeflateDecoder() override;
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  bool Restart(const RestartPoint* point) override;
  DecodeStep Decode(unsigned char* out, std::size_t room, std::size_t& made) override;
  bool AtRestartPoint() const override { return atBoundary_; }
  RestartPoint TakeRestartPoint(std::uint64_t out) const override;

 private:
  enum class Phase { kHeader, kData, kDone, kBroken };
  // The file's bytes from at on fed to zlib; false when they cannot be read.
  bool Feed(std::uint64_t at);
  // Where the next byte zlib has not taken lies in the file.
  std::uint64_t Taken() const { return bufferAt_ + (z_.next_in - buffer_.data()); }
  // Reads the gzip member header at Taken(), feeding zlib from its data on.
  DecodeStep BeginMember();
  // The member's or stream's end at Taken(): its check, and what follows.
  DecodeStep EndStream();

  std::shared_ptr<const ByteSource> file_;
  const std::uint64_t offset_;
  const std::uint64_t end_;
  const DeflateFraming framing_;
  const DeflateCheck check_;
  z_stream z_{};
  bool ready_ = false;
  std::vector<unsigned char> buffer_;
  std::uint64_t bufferAt_ = 0;  // where buffer_'s bytes lie in the file
  Phase phase_ = Phase::kBroken;
  bool atBoundary_ = false;
  std::uint32_t crc_ = 0;        // of the member's (or stream's) output so far
  std::uint64_t memberOut_ = 0;  // its output so far
};

}  // namespace quennet
