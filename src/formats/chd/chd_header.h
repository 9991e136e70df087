// The header and metadata of a CHD file (MAME's "compressed hunks of
// data"): versions 3, 4 and 5, big-endian throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet {

// A codec as version 5 names it, by four letters ("zlib"); 0 is none.
constexpr std::uint32_t FourCc(const char (&text)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(text[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(text[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(text[2])} << 8) | static_cast<unsigned char>(text[3]);
}

struct ChdHeader {
  std::uint32_t version = 0;
  std::uint32_t headerBytes = 0;
  std::uint32_t codecs[4] = {};  // as version 5 names them; versions 3 and 4 use one
  std::uint64_t logicalBytes = 0;
  std::uint64_t mapOffset = 0;  // versions 3 and 4: right after the header
  std::uint64_t metadataOffset = 0;
  std::uint32_t hunkBytes = 0;
  std::uint32_t unitBytes = 0;  // what a parent reference counts in
  std::uint32_t hunks = 0;
  bool hasParent = false;
  unsigned char sha1[20] = {};  // of the whole file, as a child records its parent's
  unsigned char parentSha1[20] = {};
};

// True when file begins with a CHD's signature.
bool LooksLikeChd(const ByteSource& file);

// Reads the header of file into header; the failure, in plain words, when
// it is not one that can be read ("CHD version 2"). Sizes are checked
// against each other and the file, not the map.
Failure ReadChdHeader(const ByteSource& file, ChdHeader& header);

struct ChdMetadata {
  std::uint32_t tag = 0;  // four letters, as FourCc makes them
  std::string text;       // its bytes, without a NUL that ends them
};

// The metadata entries of file from offset on, at most maxEntries of them
// and each of at most maxEntryBytes (a longer one is skipped); false when
// the chain leads outside the file or past maxEntries.
bool ReadChdMetadata(const ByteSource& file, std::uint64_t offset, int maxEntries, std::size_t maxEntryBytes,
                     std::vector<ChdMetadata>& entries);

// The name a codec is known by ("zstd"), for what cannot be read.
std::string CodecName(std::uint32_t codec);

}  // namespace quennet
