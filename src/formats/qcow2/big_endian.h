// qcow2 keeps every number most significant byte first.
#pragma once

#include <cstdint>

namespace quennet::qcow2 {

inline std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint64_t Be64(const unsigned char* p) { return (std::uint64_t{Be32(p)} << 32) | Be32(p + 4); }

}  // namespace quennet::qcow2
