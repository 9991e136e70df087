// VHDX, the VHD's successor: known by its first bytes, so that it is named
// when it is refused.
#pragma once

#include <memory>

#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

// True when file begins with the VHDX signature "vhdxfile".
bool LooksLikeVhdx(const ByteSource& file);

// A VHDX is not read: kind "VHDX", refused as "VHDX is not
// supported".
Opening OpenVhdx(std::shared_ptr<const ByteSource> file);

}  // namespace quennet
