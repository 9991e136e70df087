// VMware's disks (.vmdk): a hosted sparse extent, monolithic sparse or
// stream-optimised, read through its grain directory. A descriptor file,
// which names the extents that hold a disk, is told apart and not followed.
#pragma once

#include <memory>

#include "media/container.h"

namespace quennet {

// True when file begins as a sparse extent ("KDMV") or as a descriptor
// file ("# Disk DescriptorFile").
bool LooksLikeVmdk(const ByteSource& file);

// The disk of a sparse extent: "sparse VMDK" or, with compressed grains,
// "stream-optimised VMDK"; its grain directory may take
// limits.maxTableBytes, and a compressed grain limits.maxInflatedBytes.
// A descriptor file gives the kind "VMDK descriptor" and no disk. Never
// throws; a damaged or unsupported file gives a null disk and the problem.
Opening OpenVmdk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits);

}  // namespace quennet
