// A compressed cluster of a qcow2 image: where its deflate data lies, and
// the cluster it inflates to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quennet::qcow2 {

struct CompressedExtent {
  std::uint64_t offset;  // in the file; not aligned to anything
  std::uint64_t bytes;   // to the end of the 512-byte sector its last byte lies in
};

// Where the compressed data of an L2 entry lies: the low bits give its
// offset, the bits above (up to bit 61) how many 512-byte sectors it runs
// into past the one it starts in; the split depends on the cluster size.
CompressedExtent CompressedExtentOf(std::uint64_t l2Entry, std::uint32_t clusterBits);

// Inflates the raw deflate data in data (QEMU's window of 4 KiB) into out,
// which holds one cluster. True only when the data is one whole deflate
// stream that makes exactly clusterBytes bytes; data may run on past the
// stream's end (to the end of its last sector).
bool InflateCluster(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t clusterBytes);

}  // namespace quennet::qcow2
