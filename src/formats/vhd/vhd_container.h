// Microsoft's VHD container (Virtual PC, Hyper-V): a fixed disk is the
// disk's bytes then a footer; a dynamic one holds the blocks written, by a
// block map; a differencing one the blocks that differ from its parent's.
#pragma once

#include <memory>

#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

// True when file ends in a VHD footer (its last 512 bytes, or the last 511
// that Virtual PC wrote before 2004) or begins with the copy of one that a
// dynamic or differencing VHD keeps there.
bool LooksLikeVhd(const ByteSource& file);

// Opens file as a VHD: kind "fixed VHD", "dynamic VHD" or "differencing
// VHD" (whose parent is opened through backing by the names its header
// gives); "VHD" refused, with the reason, for a disk type it does not read. The
// block map is held in memory, within limits.maxTableBytes. Never throws.
Opening OpenVhd(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits);

}  // namespace quennet
