// VMware's disks (.vmdk): a hosted sparse extent, monolithic sparse or
// stream-optimised, read through its grain directory. A descriptor file,
// which names the extents that hold a disk, is told apart and not followed.
#pragma once

#include <cstdint>
#include <memory>

#include "media/container.h"

namespace quennet {

struct VmdkLimits {
  // Bytes of one compressed grain of a stream-optimised VMDK, inflated
  // (VMware writes 64 KiB).
  std::uint64_t maxGrainBytes = std::uint64_t{1} << 20;
};

// True when file begins as a sparse extent ("KDMV") or as a descriptor
// file ("# Disk DescriptorFile").
bool LooksLikeVmdk(const ByteSource& file);

// The disk of a sparse extent: "sparse VMDK" or, with compressed grains,
// "stream-optimised VMDK"; its grain directory may take
// limits.maxTableBytes, and a compressed grain vmdk.maxGrainBytes and
// limits.maxInflatedBytes.
// A descriptor file gives the kind "VMDK descriptor" and no disk. Never
// throws; a damaged or unsupported file is refused with the reason.
Opening OpenVmdk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits, const VmdkLimits& vmdk = {});

}  // namespace quennet
