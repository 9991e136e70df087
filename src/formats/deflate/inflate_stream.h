// Inflating one deflate stream read from a file into memory, bounded: the
// grains of a stream-optimised VMDK, a gzip member, a zip entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/byte_source.h"

namespace quennet {

// The deflate data's wrapping, as zlib's inflateInit2 takes it.
enum class DeflateWrapping : int { kRaw = -15, kZlib = 15, kGzip = 31 };

enum class InflateEnd {
  kEnded,        // the stream ended, its check (zlib, gzip) matching
  kDamaged,      // not a valid stream, or it ran past the bytes given
  kTooLong,      // it holds more than the room allowed
  kUnreadable,   // the file could not be read
  kInterrupted,  // interrupted() answered true
};

struct Inflated {
  InflateEnd end;
  std::uint64_t consumed = 0;  // bytes of the file the stream took, when it ended
};

// Deflate makes no more than about 1032 bytes of one: a recorded size past
// what the compressed bytes could make is not believed enough to reserve
// room for it.
inline constexpr std::uint64_t kMostInflatedPerByte = 1032;
// Bytes of the file one step of inflating reads at most (heap scratch).
inline constexpr std::size_t kInflateChunkBytes = 64 * 1024;
// Bytes one step makes at most: a few milliseconds of inflating.
inline constexpr std::size_t kInflateStepBytes = 1 << 20;

// Inflates the stream that begins at offset in file and lies within the
// length bytes there, appending what it holds to out, which never grows
// past maxOut bytes in all (reserve out's capacity beforehand to spare the
// copies of growing it). interrupted, when set, is asked before each step
// of at most chunkBytes read and kInflateStepBytes made. On any end but
// kEnded, out keeps what it held before plus an unspecified part of the
// stream.
Inflated InflateStream(const ByteSource& file, std::uint64_t offset, std::uint64_t length, DeflateWrapping wrapping,
                       std::uint64_t maxOut, std::vector<unsigned char>& out,
                       std::size_t chunkBytes = kInflateChunkBytes, bool (*interrupted)() = nullptr);

}  // namespace quennet
