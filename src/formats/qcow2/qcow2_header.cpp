#include "formats/qcow2/qcow2_header.h"

#include <cstdio>
#include <cstring>

#include "media/byte_order.h"

namespace quennet::qcow2 {
namespace {

constexpr unsigned char kMagic[4] = {'Q', 'F', 'I', 0xFB};
// Version 2 headers end at the snapshots' offset; version 3 adds the
// feature bits, the refcount order and the header's own length, and may
// go on with the compression type.
constexpr std::size_t kVersion2Bytes = 72;
constexpr std::size_t kVersion3Bytes = 104;
constexpr std::size_t kReadBytes = 112;
constexpr std::size_t kCompressionTypeAt = 104;

// Incompatible feature bits: what a reader must understand to read the image.
constexpr std::uint64_t kDirty = 1u << 0;  // refcounts may be stale: reading is unaffected
constexpr std::uint64_t kCorrupt = 1u << 1;
constexpr std::uint64_t kExternalData = 1u << 2;
constexpr std::uint64_t kCompressionTypeBit = 1u << 3;  // the compression type byte says which
constexpr std::uint64_t kExtendedL2 = 1u << 4;
constexpr std::uint64_t kKnownIncompatible = kDirty | kCorrupt | kExternalData | kCompressionTypeBit | kExtendedL2;

constexpr unsigned char kZlib = 0;
constexpr unsigned char kZstd = 1;

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// What a header asks of its reader beyond the layout.
struct Features {
  std::uint32_t cryptMethod = 0;
  std::uint64_t incompatible = 0;
  unsigned char compressionType = kZlib;
};

// A version 3 header's features and length, from h; the failure when its
// length is invalid or the file is shorter.
Failure ReadVersion3(const unsigned char* h, std::uint64_t fileSize, std::uint32_t clusterBits, Features& features) {
  features.incompatible = Be64(h + 72);
  const std::uint32_t headerBytes = Be32(h + 100);
  // The header lies in the first cluster.
  if (headerBytes < kVersion3Bytes || headerBytes > (std::uint64_t{1} << clusterBits)) {
    return Unreadable("qcow2 header length " + std::to_string(headerBytes) + " is invalid");
  }
  if (headerBytes > fileSize) return Unreadable("qcow2 header is cut short");
  if (headerBytes > kCompressionTypeAt) features.compressionType = h[kCompressionTypeAt];
  return {};
}

// Why an image with these features is not read; nothing failed when it is.
Failure Refusal(const Features& f) {
  if (f.cryptMethod != 0) return Unreadable("qcow2 with encryption is not supported");
  if ((f.incompatible & kExternalData) != 0) return Unreadable("qcow2 with an external data file is not supported");
  if ((f.incompatible & kExtendedL2) != 0) return Unreadable("qcow2 with extended L2 entries is not supported");
  if (f.compressionType == kZstd) return Unreadable("qcow2 with zstd compression is not supported");
  if (f.compressionType != kZlib) {
    return Unreadable("qcow2 with an unknown compression type (" + std::to_string(f.compressionType) +
                      ") is not supported");
  }
  if ((f.incompatible & ~kKnownIncompatible) != 0) {
    return Unreadable("qcow2 with unknown incompatible features (" + Hex(f.incompatible & ~kKnownIncompatible) +
                      ") is not supported");
  }
  if ((f.incompatible & kCorrupt) != 0) return Unreadable("qcow2 image is marked corrupt");
  return {};
}

}  // namespace

std::string KindOf(std::uint32_t version) {
  return version == 1 ? "qcow version 1" : "qcow2 version " + std::to_string(version);
}

Failure ReadHeader(const ByteSource& file, Header& header, std::string& kind) {
  unsigned char h[kReadBytes] = {};
  const std::uint64_t fileSize = file.Size();
  const std::size_t got = fileSize < kReadBytes ? static_cast<std::size_t>(fileSize) : kReadBytes;
  if (got < sizeof kMagic || !file.ReadAt(0, h, got) || std::memcmp(h, kMagic, sizeof kMagic) != 0) {
    return Unreadable("not a qcow2 image");
  }
  kind = "qcow2";
  if (got < 8) {
    return Unreadable("qcow2 header is cut short");
  }
  const std::uint32_t version = Be32(h + 4);
  kind = KindOf(version);
  if (version != 2 && version != 3) {
    return Unreadable(kind + " is not supported");
  }
  const std::size_t fixedBytes = version == 2 ? kVersion2Bytes : kVersion3Bytes;
  if (got < fixedBytes) {
    return Unreadable("qcow2 header is cut short");
  }
  header.version = version;
  header.backingNameOffset = Be64(h + 8);
  header.backingNameBytes = Be32(h + 16);
  header.clusterBits = Be32(h + 20);
  header.size = Be64(h + 24);
  const std::uint32_t cryptMethod = Be32(h + 32);
  header.l1Entries = Be32(h + 36);
  header.l1Offset = Be64(h + 40);
  if (header.clusterBits < kMinClusterBits || header.clusterBits > kMaxClusterBits) {
    return Unreadable("qcow2 cluster size is out of range (cluster bits " + std::to_string(header.clusterBits) +
                      ", not " + std::to_string(kMinClusterBits) + " to " + std::to_string(kMaxClusterBits) + ")");
  }
  Features features;
  features.cryptMethod = cryptMethod;
  if (version == 3) {
    if (Failure refused = ReadVersion3(h, fileSize, header.clusterBits, features)) return refused;
  }
  return Refusal(features);
}

}  // namespace quennet::qcow2
