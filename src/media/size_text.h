// A count of bytes as a refusal says it ("gzip image larger than 256 MiB
// is not supported"): in the largest binary unit that divides it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace quennet {

inline std::string SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes != 0 && bytes % 1024 == 0 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

}  // namespace quennet
