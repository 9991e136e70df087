// A disk image compressed with gzip (.gz): inflated whole into memory.
#pragma once

#include <memory>

#include "media/container.h"

namespace quennet {

// True when file begins as a gzip member of deflate data (1F 8B 08).
bool LooksLikeGzip(const ByteSource& file);

// The bytes file inflates to, its members one after another, held in
// memory: at most limits.maxInflatedBytes of them. Bytes after the last
// member that do not begin another are ignored, as gzip ignores them.
// Never throws; a damaged file, or one that holds more, is refused with
// the reason.
Opening OpenGzip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits);

}  // namespace quennet
