#include "support/savedskf_writer.h"

#include <algorithm>

namespace quennet::testing {
namespace {

void Put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace

std::string SaveDskF(const std::string& raw, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectorsPerTrack, const SaveDskFForm& form) {
  constexpr std::size_t kHeader = 40, kSector = 512;
  const auto boot = [&](std::size_t at) { return static_cast<unsigned char>(raw[at]); };
  std::string h(kHeader, '\0');
  Put16(h, 0, form.magic);
  Put16(h, 2, boot(0x15));
  Put16(h, 4, boot(0x0B) | boot(0x0C) << 8);
  h[6] = static_cast<char>(boot(0x0D) - 1);
  h[7] = static_cast<char>(__builtin_ctz(boot(0x0D)));
  Put16(h, 8, boot(0x0E) | boot(0x0F) << 8);
  h[10] = static_cast<char>(boot(0x10));
  Put16(h, 11, boot(0x11) | boot(0x12) << 8);
  h[17] = static_cast<char>(boot(0x16));
  Put16(h, 24, cylinders);
  Put16(h, 26, heads);
  Put16(h, 28, sectorsPerTrack);
  const std::size_t all = raw.size() / kSector;
  const std::size_t saved = form.savedSectors == 0 ? all : std::min<std::size_t>(form.savedSectors, all);
  Put16(h, 34, static_cast<std::uint32_t>(saved));
  Put16(h, 36, static_cast<std::uint32_t>(kHeader));
  std::string file = h + form.comment;
  if (form.magic == 0x58AA) {
    file.resize(0x200, '\0');
  } else {
    Put16(file, 38, static_cast<std::uint32_t>(file.size()));
  }
  return file + raw.substr(0, saved * kSector);
}

}  // namespace quennet::testing
