#include "support/high_sierra.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

namespace quennet::testing {
namespace {

constexpr std::size_t kSector = 2048;

std::uint32_t U32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<std::size_t>(i)));
  return v;
}

// A High Sierra descriptor's first 15 bytes.
std::string Header(std::uint32_t sector, char type) {
  std::string h;
  for (int i = 0; i < 4; ++i) h += static_cast<char>(sector >> (8 * i));
  for (int i = 3; i >= 0; --i) h += static_cast<char>(sector >> (8 * i));
  return h + type + "CDROM\1";
}

}  // namespace

std::string HighSierraOf(std::string iso) {
  if (iso.size() < 18 * kSector || iso.compare(16 * kSector, 6, "\1CD001") != 0 ||
      iso.compare(17 * kSector, 6,
                  "\xFF"
                  "CD001") != 0) {
    throw std::runtime_error("not a plain ISO 9660 disc");
  }
  // Every record of every directory, from the root down.
  std::vector<std::size_t> records;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{
      {U32(iso, 16 * kSector + 156 + 2), U32(iso, 16 * kSector + 156 + 10)}};
  std::set<std::uint32_t> seen;
  while (!pending.empty()) {
    const auto [extent, length] = pending.back();
    pending.pop_back();
    if (!seen.insert(extent).second) continue;
    const std::size_t begin = std::size_t{extent} * kSector;
    if (begin + length > iso.size()) throw std::runtime_error("directory outside the disc");
    for (std::size_t at = 0; at < length;) {
      const auto size = static_cast<unsigned char>(iso[begin + at]);
      if (size == 0) {
        at = (at / kSector + 1) * kSector;
        continue;
      }
      const std::size_t r = begin + at;
      records.push_back(r);
      const auto idLength = static_cast<unsigned char>(iso[r + 32]);
      const bool dots = idLength == 1 && static_cast<unsigned char>(iso[r + 33]) <= 1;
      if ((iso[r + 25] & 0x02) && !dots) pending.emplace_back(U32(iso, r + 2), U32(iso, r + 10));
      at += size;
    }
  }
  const std::string pvd = iso.substr(16 * kSector, kSector);
  std::string hs = Header(16, 1) + std::string(kSector - 15, '\0');
  hs.replace(48, 32, pvd, 40, 32);    // volume identifier
  hs.replace(88, 8, pvd, 80, 8);      // volume space size
  hs.replace(128, 28, pvd, 120, 28);  // set size to the first path table
  hs.replace(180, 34, pvd, 156, 34);  // the root's record
  hs[180 + 24] = pvd[156 + 25];
  hs[180 + 25] = 0;
  iso.replace(16 * kSector, kSector, hs);
  iso.replace(17 * kSector, kSector, Header(17, '\xFF') + std::string(kSector - 15, '\0'));
  for (std::size_t r : records) {
    iso[r + 24] = iso[r + 25];
    iso[r + 25] = 0;
  }
  return iso;
}

}  // namespace quennet::testing
