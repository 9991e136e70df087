#include "support/cd_images.h"

#include <cstdint>
#include <cstring>

#include "formats/cdrom/raw_sectors.h"
#include "formats/cdrom/sector_ecc.h"

namespace quennet::testing {
namespace {

// A disc's first data sector sits two seconds in, after the lead-in pregap.
constexpr std::uint32_t kFirstSectorFrames = 2 * 75;

char Bcd(std::uint32_t value) { return static_cast<char>((value / 10) << 4 | (value % 10)); }

void Both16(char* p, std::uint32_t v) {
  p[0] = p[3] = static_cast<char>(v);
  p[1] = p[2] = static_cast<char>(v >> 8);
}

void Both32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = static_cast<char>(v >> (8 * i));
}

// Writes a directory record at p; returns its length.
std::size_t Record(char* p, std::string_view id, std::uint32_t extent, std::uint32_t length, bool directory) {
  const std::size_t size = (33 + id.size() + 1) & ~std::size_t{1};
  p[0] = static_cast<char>(size);
  Both32(p + 2, extent);
  Both32(p + 10, length);
  p[25] = directory ? 2 : 0;
  p[32] = static_cast<char>(id.size());
  std::memcpy(p + 33, id.data(), id.size());
  return size;
}

}  // namespace

OverlappingDisc OverlappingDirectories(std::uint32_t depth, std::uint32_t directoryBytes) {
  constexpr std::uint32_t kRoot = 18, kFirst = 19;
  const std::uint32_t sectors = directoryBytes / kCdSectorBytes;
  OverlappingDisc disc;
  disc.bytes.assign((kFirst + depth + sectors) * kCdSectorBytes, '\0');  // the last D inside the image too
  auto at = [&](std::uint32_t sector) { return disc.bytes.data() + sector * kCdSectorBytes; };
  char* pvd = at(16);
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  Both16(pvd + 128, kCdSectorBytes);
  Record(pvd + 156, std::string_view("\0", 1), kRoot, kCdSectorBytes, true);
  char* end = at(17);
  end[0] = static_cast<char>(255);
  std::memcpy(end + 1, "CD001", 5);
  end[6] = 1;
  char* r = at(kRoot);
  r += Record(r, std::string_view("\0", 1), kRoot, kCdSectorBytes, true);
  r += Record(r, "\1", kRoot, kCdSectorBytes, true);
  Record(r, "D", kFirst, directoryBytes, true);
  for (std::uint32_t k = 0; k < depth; ++k) {
    char* d = at(kFirst + k);
    d += Record(d, std::string_view("\0", 1), kFirst + k, directoryBytes, true);
    d += Record(d, "\1", k == 0 ? kRoot : kFirst + k - 1, directoryBytes, true);
    if (k + 1 < depth) Record(d, "D", kFirst + k + 1, directoryBytes, true);
  }
  for (std::uint32_t s = kFirst + depth; s < kFirst + sectors; ++s) {
    char* f = at(s);
    for (std::size_t used = 0; used + 46 <= kCdSectorBytes; ++disc.files) {
      std::string id = "F000000.TXT;1";
      for (std::int64_t n = disc.files, p = 6; n > 0 && p > 0; n /= 10, --p) id[p] = static_cast<char>('0' + n % 10);
      used += Record(f + used, id, 0, 1, false);
    }
  }
  return disc;
}

std::string RawSectorsOf(std::string_view iso, int mode, std::uint32_t firstAddress, std::size_t subcodeBytes) {
  const std::size_t sectors = (iso.size() + kCdSectorBytes - 1) / kCdSectorBytes;
  std::string raw;
  raw.reserve(sectors * (kRawSectorBytes + subcodeBytes));
  for (std::size_t i = 0; i < sectors; ++i) {
    const std::size_t begin = raw.size();
    raw += '\0';
    raw.append(10, '\xFF');
    raw += '\0';
    const std::uint32_t frames = static_cast<std::uint32_t>(i) + firstAddress + kFirstSectorFrames;
    raw += Bcd(frames / (60 * 75));
    raw += Bcd(frames / 75 % 60);
    raw += Bcd(frames % 75);
    raw += static_cast<char>(mode);
    if (mode == 2) raw.append("\0\0\x08\0\0\0\x08\0", 8);
    const std::string_view data = iso.substr(i * kCdSectorBytes, kCdSectorBytes);
    raw.append(data);
    raw.append(kCdSectorBytes - data.size(), '\0');
    raw.append(begin + kRawSectorBytes + subcodeBytes - raw.size(), '\0');
  }
  return raw;
}

std::uint32_t SectorEdc(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

std::string WithErrorCorrection(std::string raw) {
  for (std::size_t at = 0; at + kRawSectorBytes <= raw.size(); at += kRawSectorBytes) {
    char* sector = raw.data() + at;
    // Mode 1: the EDC of all before it; mode 2 form 1: of the subheader and data.
    const bool mode1 = sector[15] == 1;
    const std::size_t from = mode1 ? 0 : 16, edcAt = mode1 ? 2064 : 2072;
    const std::uint32_t edc = SectorEdc(std::string_view(sector + from, edcAt - from));
    for (int i = 0; i < 4; ++i) sector[edcAt + i] = static_cast<char>(edc >> (8 * i));
    WriteSectorEcc(reinterpret_cast<unsigned char*>(sector));
  }
  return raw;
}

std::string CueSheetFor(std::string_view file, std::string_view mode) {
  std::string text = "FILE \"";
  text.append(file);
  text += "\" BINARY\n  TRACK 01 ";
  text.append(mode);
  text += "\n    INDEX 01 00:00:00\n";
  return text;
}

}  // namespace quennet::testing
