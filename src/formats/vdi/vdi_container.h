// VirtualBox's VDI container: a header, a block map and the blocks written
// (a dynamic image) or all of them (a fixed one).
#pragma once

#include <memory>

#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

// True when file has the VDI signature at byte 64, after the header's text.
bool LooksLikeVdi(const ByteSource& file);

// Opens file as a VDI of version 1.1: kind "dynamic VDI" or "fixed VDI";
// "VDI" refused, with the reason, for another version or image type. The block map
// is held in memory, within limits.maxTableBytes. Never throws.
Opening OpenVdi(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits);

}  // namespace quennet
