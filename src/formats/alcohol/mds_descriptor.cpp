#include "formats/alcohol/mds_descriptor.h"

#include <cstring>

#include "drives/dos_status.h"
#include "formats/cdrom/raw_sectors.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr char kSignature[16] = {'M', 'E', 'D', 'I', 'A', ' ', 'D', 'E', 'S', 'C', 'R', 'I', 'P', 'T', 'O', 'R'};
constexpr std::size_t kHeaderBytes = 0x58;
constexpr std::size_t kSessionBytes = 24;
constexpr std::size_t kTrackBytes = 80;
constexpr std::size_t kExtraBytes = 8;
constexpr std::uint8_t kAudio = 0xA9;
constexpr std::uint8_t kMode1 = 0xAA;

std::uint64_t Le64At(const std::string& b, std::size_t at) {
  return Le64(reinterpret_cast<const unsigned char*>(b.data() + at));
}
std::uint32_t Le32At(const std::string& b, std::size_t at) {
  return Le32(reinterpret_cast<const unsigned char*>(b.data() + at));
}
std::uint16_t Le16At(const std::string& b, std::size_t at) {
  return Le16(reinterpret_cast<const unsigned char*>(b.data() + at));
}

// True when bytes [at, at + size) lie in b, past its header.
bool Inside(const std::string& b, std::uint64_t at, std::uint64_t size) {
  return at >= kHeaderBytes && at <= b.size() && b.size() - at >= size;
}

// The name at at: a string of bytes, or of UTF-16 units when wide (kept
// only where they are ASCII), up to its NUL.
std::string NameAt(const std::string& b, std::uint64_t at, bool wide) {
  std::string name;
  for (std::uint64_t i = at; i < b.size() && name.size() < 255; i += wide ? 2 : 1) {
    const char c = b[static_cast<std::size_t>(i)];
    if (c == '\0' && (!wide || i + 1 >= b.size() || b[static_cast<std::size_t>(i + 1)] == '\0')) break;
    if (wide && (i + 1 >= b.size() || b[static_cast<std::size_t>(i + 1)] != '\0')) return "";
    name += c;
  }
  return name;
}

}  // namespace

bool LooksLikeMds(const ByteSource& source) {
  char head[sizeof kSignature];
  return source.Size() >= kHeaderBytes && source.ReadAt(0, head, sizeof head) &&
         std::memcmp(head, kSignature, sizeof head) == 0;
}

Failure ReadMds(const ByteSource& source, MdsDisc& disc, const MdsLimits& limits) {
  disc = {};
  const auto notAddingUp = [] { return Unreadable("the Alcohol descriptor's blocks do not add up"); };
  if (!LooksLikeMds(source)) return notAddingUp();
  if (source.Size() > limits.maxDescriptorBytes) {
    return Unreadable("the Alcohol descriptor is larger than " + std::to_string(limits.maxDescriptorBytes) + " bytes");
  }
  std::string b(static_cast<std::size_t>(source.Size()), '\0');
  if (!source.ReadAt(0, b.data(), b.size())) {
    return Unreadable("the Alcohol descriptor cannot be read", kReadFault);
  }
  if (b[16] != 1) {
    return Unreadable("an Alcohol descriptor of version " + std::to_string(static_cast<unsigned char>(b[16])) +
                      " (only version 1 is read)");
  }
  const std::uint16_t sessions = Le16At(b, 0x14);
  const std::uint32_t sessionsAt = Le32At(b, 0x50);
  if (sessions == 0 || !Inside(b, sessionsAt, std::uint64_t{sessions} * kSessionBytes)) return notAddingUp();
  for (std::uint16_t s = 0; s < sessions; ++s) {
    const std::size_t at = sessionsAt + s * kSessionBytes;
    const std::uint16_t number = Le16At(b, at + 8);
    const std::uint8_t blocks = static_cast<std::uint8_t>(b[at + 10]);
    const std::uint32_t blocksAt = Le32At(b, at + 20);
    if (!Inside(b, blocksAt, std::uint64_t{blocks} * kTrackBytes)) return notAddingUp();
    for (std::uint8_t k = 0; k < blocks; ++k) {
      const std::size_t t = blocksAt + k * std::size_t{kTrackBytes};
      const std::uint8_t point = static_cast<std::uint8_t>(b[t + 4]);
      if (point < 1 || point > kMaxDiscTracks) continue;  // lead-in and lead-out points
      if (disc.tracks.size() == kMaxDiscTracks) return notAddingUp();
      const std::uint8_t mode = static_cast<std::uint8_t>(b[t]);
      DiscTrack track;
      track.number = point;
      track.session = number;
      track.data = mode != kAudio && mode != 0;
      track.sectorBytes = Le16At(b, t + 16);
      track.dataOffset = track.sectorBytes == kCdSectorBytes ? 0 : mode == kMode1 ? 16 : 24;
      track.discAddress = Le32At(b, t + 36);
      track.fileStart = Le64At(b, t + 40);
      const std::uint32_t extraAt = Le32At(b, t + 12);
      if (extraAt != 0) {
        if (!Inside(b, extraAt, kExtraBytes)) return notAddingUp();
        track.sectors = Le32At(b, extraAt + 4);
      }
      if (disc.sectorFile.empty() && Le32At(b, t + 48) != 0) {
        const std::uint32_t nameBlock = Le32At(b, t + 52);
        if (!Inside(b, nameBlock, 16)) return notAddingUp();
        const std::uint32_t nameAt = Le32At(b, nameBlock);
        if (!Inside(b, nameAt, 1)) return notAddingUp();
        disc.sectorFile = NameAt(b, nameAt, b[nameBlock + 4] != 0);
      }
      if (!disc.tracks.empty() && track.discAddress <= disc.tracks.back().discAddress) return notAddingUp();
      disc.tracks.push_back(track);
    }
  }
  if (disc.tracks.empty()) return notAddingUp();
  if (disc.sectorFile.empty()) disc.sectorFile = "*.mdf";
  return {};
}

}  // namespace quennet
