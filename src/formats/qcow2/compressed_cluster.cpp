#include "formats/qcow2/compressed_cluster.h"

#include <zlib.h>

#include <limits>

namespace quennet::qcow2 {
namespace {

constexpr int kRawDeflateWindowBits = -12;
constexpr std::uint64_t kSectorBytes = 512;

}  // namespace

CompressedExtent CompressedExtentOf(std::uint64_t l2Entry, std::uint32_t clusterBits) {
  const std::uint32_t offsetBits = 62 - (clusterBits - 8);
  const std::uint64_t offset = l2Entry & ((std::uint64_t{1} << offsetBits) - 1);
  const std::uint64_t moreSectors = (l2Entry >> offsetBits) & ((std::uint64_t{1} << (clusterBits - 8)) - 1);
  return {offset, (moreSectors + 1) * kSectorBytes - offset % kSectorBytes};
}

bool InflateCluster(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t clusterBytes) {
  // A cluster is at most 2 MiB and its data at most twice that: both fit zlib's counts.
  if (size > std::numeric_limits<uInt>::max() || clusterBytes > std::numeric_limits<uInt>::max()) return false;
  z_stream stream{};
  if (inflateInit2(&stream, kRawDeflateWindowBits) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(clusterBytes);
  // Z_STREAM_END with the cluster full is the one good outcome: a stream
  // that stops short, runs on past the cluster or is broken is not a cluster.
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  return whole;
}

}  // namespace quennet::qcow2
