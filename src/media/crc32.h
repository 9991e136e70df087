// CRC-32 as GPT headers and their entry arrays are checked with (the
// reflected 0x04C11DB7 polynomial, the one zip and gzip use too).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quennet {

// The CRC-32 of size bytes at data.
std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace quennet
