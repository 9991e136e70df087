#include "support/cd_images.h"

#include <cstdint>

#include "formats/cdrom/raw_sectors.h"

namespace quennet::testing {
namespace {

// A disc's first data sector sits two seconds in, after the lead-in pregap.
constexpr std::uint32_t kFirstSectorFrames = 2 * 75;

char Bcd(std::uint32_t value) { return static_cast<char>((value / 10) << 4 | (value % 10)); }

}  // namespace

std::string RawSectorsOf(std::string_view iso, int mode) {
  const std::size_t sectors = (iso.size() + kCdSectorBytes - 1) / kCdSectorBytes;
  std::string raw;
  raw.reserve(sectors * kRawSectorBytes);
  for (std::size_t i = 0; i < sectors; ++i) {
    const std::size_t begin = raw.size();
    raw += '\0';
    raw.append(10, '\xFF');
    raw += '\0';
    const std::uint32_t frames = static_cast<std::uint32_t>(i) + kFirstSectorFrames;
    raw += Bcd(frames / (60 * 75));
    raw += Bcd(frames / 75 % 60);
    raw += Bcd(frames % 75);
    raw += static_cast<char>(mode);
    if (mode == 2) raw.append("\0\0\x08\0\0\0\x08\0", 8);
    const std::string_view data = iso.substr(i * kCdSectorBytes, kCdSectorBytes);
    raw.append(data);
    raw.append(kCdSectorBytes - data.size(), '\0');
    raw.append(begin + kRawSectorBytes - raw.size(), '\0');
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
