// A disk image compressed with gzip (.gz): inflated whole into memory
// when it fits the run's budget, else decoded lazily.
#pragma once

#include <memory>

#include "media/container.h"
#include "media/decoded_source.h"

namespace quennet {

// True when file begins as a gzip member of deflate data (1F 8B 08).
bool LooksLikeGzip(const ByteSource& file);

// The bytes file inflates to, its members one after another. Up to
// limits.maxInflatedBytes of them (within the run's budget) are held in
// memory; a larger image is decoded once to its end at open (gzip records its size
// only modulo 4 GiB, and only the last member's), taking restart points
// as it goes, then read as the reads need it, its cache and points within
// the run's budget. Bytes after the last member that do not begin another
// are ignored, as gzip ignores them. Never throws; a damaged file is
// refused with the reason.
Opening OpenGzip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                 const DecodedSourceLimits& lazy = {});

}  // namespace quennet
