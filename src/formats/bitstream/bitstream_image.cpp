#include "formats/bitstream/bitstream_image.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quennet {
namespace {

constexpr std::size_t kHeadBytes = 16;
constexpr unsigned char kOutOfStream = 0x0D, kKryoFluxInfo = 0x04;

bool Begins(const unsigned char* head, const char* magic) { return std::memcmp(head, magic, std::strlen(magic)) == 0; }

bool KryoFluxInfoText(const unsigned char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
  return i > 0 && i < length && text[i] == '=';
}

}  // namespace

const char* BitstreamKind(const ByteSource& file) {
  unsigned char head[kHeadBytes] = {};
  if (file.Size() < kHeadBytes || !file.ReadAt(0, head, sizeof head)) return nullptr;
  if (Begins(head, "86BF")) return "86F bitstream image";
  if (Begins(head, "HXCPICFE") || Begins(head, "HXCHFEV3")) return "HFE bitstream image";
  // head[5]: revolutions; head[6], head[7]: the first and last track.
  if (Begins(head, "SCP") && head[5] >= 1 && head[6] <= head[7]) return "SuperCard Pro flux image";
  if (head[0] == kOutOfStream && head[1] == kKryoFluxInfo) {
    // The block's text as far as the head holds it.
    const std::size_t length = std::min<std::size_t>(head[2] | std::size_t{head[3]} << 8, kHeadBytes - 4);
    if (KryoFluxInfoText(head + 4, length)) return "KryoFlux flux stream";
  }
  return nullptr;
}

bool LooksLikeBitstream(const ByteSource& file) { return BitstreamKind(file) != nullptr; }

Opening OpenBitstream(std::shared_ptr<const ByteSource> file) {
  Opening c;
  c.layers.emplace_back();
  const char* kind = BitstreamKind(*file);
  c.layers.back() = kind != nullptr ? kind : "bitstream image";
  c.Refuse(c.layers.back() + ": not read");
  return c;
}

}  // namespace quennet
