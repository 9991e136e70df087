// A GUID partition table: the header, checked by its CRC-32, and the
// entries of its entry array, checked by theirs.
#pragma once

#include <cstdint>
#include <vector>

#include "media/byte_source.h"
#include "media/partition.h"

namespace quennet {

// The entries of the GPT of disk, counted in sectors of sectorBytes, in
// index order: from the primary header at LBA 1, or from the backup header
// at the last LBA when the primary header or its entry array cannot be
// used. False, with partitions empty, when neither can.
bool ReadGpt(const ByteSource& disk, std::uint32_t sectorBytes, const PartitionLimits& limits,
             std::vector<Partition>& partitions);

}  // namespace quennet
