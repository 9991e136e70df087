#include "formats/deflate/inflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace quennet {
namespace {

// Frees zlib's state however inflating ends.
struct InflateState {
  z_stream z{};
  bool ready = false;
  explicit InflateState(DeflateWrapping wrapping) { ready = inflateInit2(&z, static_cast<int>(wrapping)) == Z_OK; }
  ~InflateState() {
    if (ready) inflateEnd(&z);
  }
  InflateState(const InflateState&) = delete;
  InflateState& operator=(const InflateState&) = delete;
};

}  // namespace

Inflated InflateStream(const ByteSource& file, std::uint64_t offset, std::uint64_t length, DeflateWrapping wrapping,
                       std::uint64_t maxOut, std::vector<unsigned char>& out, std::size_t chunkBytes,
                       bool (*interrupted)()) {
  maxOut = std::min<std::uint64_t>(maxOut, out.max_size());
  if (out.size() > maxOut) return {InflateEnd::kTooLong};
  InflateState state(wrapping);
  if (!state.ready) return {InflateEnd::kDamaged};
  z_stream& z = state.z;
  const std::size_t chunk =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::clamp<std::size_t>(chunkBytes, 1, UINT_MAX), length));
  const auto in = std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(chunk, 1));
  std::uint64_t read = 0;  // bytes of the stream's room read from file so far
  std::size_t produced = out.size();
  unsigned char probe;  // the one byte past maxOut that tells a stream too long
  for (;;) {
    if (interrupted != nullptr && interrupted()) {
      out.resize(produced);
      return {InflateEnd::kInterrupted};
    }
    if (z.avail_in == 0) {
      if (read == length) {
        out.resize(produced);
        return {InflateEnd::kDamaged};  // the stream goes on past its room
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, length - read));
      if (!file.ReadAt(offset + read, in.get(), n)) {
        out.resize(produced);
        return {InflateEnd::kUnreadable};
      }
      read += n;
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
    }
    const bool probing = produced == maxOut;
    if (probing) {
      z.next_out = &probe;
      z.avail_out = 1;
    } else {
      if (produced == out.size()) {
        // Up to the capacity reserved, else double, within maxOut.
        const std::uint64_t grown = std::max<std::uint64_t>(
            out.capacity(), std::uint64_t{out.size()} + std::max<std::size_t>(out.size(), kInflateChunkBytes));
        out.resize(static_cast<std::size_t>(std::min(grown, maxOut)));
      }
      z.next_out = out.data() + produced;
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, kInflateStepBytes));
    }
    const uInt room = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = room - z.avail_out;
    if (probing && made > 0) {
      out.resize(produced);
      return {InflateEnd::kTooLong};
    }
    produced += made;
    if (rc == Z_STREAM_END) {
      out.resize(produced);
      return {InflateEnd::kEnded, read - z.avail_in};
    }
    // Z_BUF_ERROR only says no progress was possible: more input or room
    // comes on the next turn. With both at hand it would never come.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && z.avail_in > 0 && z.avail_out > 0)) {
      out.resize(produced);
      return {InflateEnd::kDamaged};
    }
  }
}

}  // namespace quennet
