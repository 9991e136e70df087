// The header of a qcow2 image: the fields the reader needs, each checked,
// and the features it refuses (encryption, an external data file,
// extended L2 entries, zstd, features it does not know, an image marked
// corrupt).
#pragma once

#include <cstdint>
#include <string>

#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet::qcow2 {

inline constexpr std::uint32_t kMinClusterBits = 9;
inline constexpr std::uint32_t kMaxClusterBits = 21;
// Longer names are refused by QEMU itself.
inline constexpr std::uint32_t kMaxBackingNameBytes = 1023;

struct Header {
  std::uint32_t version = 0;      // 2 or 3
  std::uint32_t clusterBits = 0;  // kMinClusterBits to kMaxClusterBits
  std::uint64_t size = 0;         // bytes of the virtual disk
  std::uint64_t l1Offset = 0;     // where the L1 table lies in the file
  std::uint32_t l1Entries = 0;    // as recorded; not yet checked against size
  // Where the backing file's name lies in the file and its length; 0 bytes
  // when the image has no backing file. Not yet checked against the file.
  std::uint64_t backingNameOffset = 0;
  std::uint32_t backingNameBytes = 0;
};

// "qcow2 version N" ("qcow version 1" for the format qcow2 grew out of).
std::string KindOf(std::uint32_t version);

// Reads the header of file into header. The failure when file holds no
// qcow2 header, or one this reader cannot or will not read; kind is set as
// soon as the version is known ("qcow2" before).
Failure ReadHeader(const ByteSource& file, Header& header, std::string& kind);

}  // namespace quennet::qcow2
