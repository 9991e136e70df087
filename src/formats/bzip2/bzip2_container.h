// A disk image compressed with bzip2 (.bz2): read lazily through a decoded
// source, never inflated whole.
#pragma once

#include <memory>

#include "media/container.h"
#include "media/decoded_source.h"

namespace quennet {

// True when file begins as a bzip2 stream: "BZh", its block size, and the
// magic of its first block or of its end.
bool LooksLikeBzip2(const ByteSource& file);

// The bytes file's bzip2 streams decode to, one after another (pbzip2
// writes many). bzip2 records no size, so the file is decoded once to its
// end at open, every stream's check verified; reads after begin again from
// the start of the stream before them (a bzip2 block starts at a bit, not a
// byte, and is not taken as a restart point). Bytes after the last stream
// that begin none are ignored, as bzip2 ignores them. Never throws.
Opening OpenBzip2(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                  const DecodedSourceLimits& lazy = {});

}  // namespace quennet
