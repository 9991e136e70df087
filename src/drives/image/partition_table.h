// Finds the FAT volume of an image: the image itself when it starts with
// a boot sector, else a partition of its MBR partition table.
#pragma once

#include <cstdint>
#include <memory>

namespace quennet {

// Partitions are numbered as Linux numbers them: 1 to 4 the primary slots,
// 5 on the logical drives of the extended partition, in chain order.
// partition 0 takes the image itself, or else its first FAT partition.
// Sets volume to the volume found, usable or not; returns its status, or
// 157 when there is none.
class FatVolume;
std::int16_t FindFatVolume(int fd, std::uint64_t fileSize, int partition,
                           std::unique_ptr<FatVolume>& volume);

}  // namespace quennet
