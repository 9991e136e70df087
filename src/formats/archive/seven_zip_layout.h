// What a 7z's header says and libarchive does not tell: where in its solid
// block each file's data lies, and the memory its coders ask for. The
// header is read here, unpacked first where 7-Zip packs it (with LZMA).
#pragma once

#include <cstdint>
#include <vector>

#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

struct SevenZipLayout {
  // Per file, in the header's order (libarchive's): the bytes of its solid
  // block before its data, which reading it decompresses to pass over; 0
  // for a file with no data.
  std::vector<std::uint64_t> before;
  // Per file: the solid block its data lies in; kNoBlock for a file with
  // no data.
  static constexpr std::uint64_t kNoBlock = UINT64_MAX;
  std::vector<std::uint64_t> block;
  // The most one coder of the blocks allocates before it decodes: an LZMA
  // or LZMA2 dictionary, PPMd's model.
  std::uint64_t memory = 0;
};

// Whether the header the 7z in file points to lies within it: libarchive
// reserves the room a header claims before it reads it.
bool SevenZipHeaderLiesWithin(const ByteSource& file);

// The layout of the 7z in file. Its header may take limits.maxTableBytes,
// packed and unpacked, held within the run's budget while it is read.
// False when it cannot be read here: damaged, encrypted, packed otherwise
// than by LZMA, or larger than that.
bool ReadSevenZipLayout(const ByteSource& file, const ContainerLimits& limits, SevenZipLayout& layout);

}  // namespace quennet
