// A disk image compressed with xz (.xz), or in its legacy LZMA form
// (.lzma): read lazily through a decoded source, never inflated whole.
#pragma once

#include <memory>

#include "media/container.h"
#include "media/decoded_source.h"

namespace quennet {

// True when file begins with an xz stream header's magic.
bool LooksLikeXz(const ByteSource& file);

// The bytes file's xz streams decode to, one after another. Their sizes
// come from each stream's index, read from the file's end, so nothing is
// decoded at open; every block the indexes list is a restart point, so a
// file of many blocks (xz -T0) is read from the block a read falls in. The
// decoders' dictionaries, the block table and the cache are taken from the
// run's budget: a file asking for more is refused by name. Each block's
// check is verified as it decodes. Never throws.
Opening OpenXz(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
               const DecodedSourceLimits& lazy = {});

// True when file begins as an LZMA_Alone header (.lzma, as `lzma` writes):
// valid properties, a dictionary size that tool can write, and the range
// coder's first byte, which is always zero.
bool LooksLikeLzma(const ByteSource& file);

// The bytes file decodes to: its size from the header, or when the header
// does not record it, from decoding it once through at open. It restarts
// only from its start. Never throws.
Opening OpenLzma(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                 const DecodedSourceLimits& lazy = {});

}  // namespace quennet
