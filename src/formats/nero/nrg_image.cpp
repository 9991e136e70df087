#include "formats/nero/nrg_image.h"

#include <cstring>

#include "drives/dos_status.h"
#include "formats/cdrom/raw_sectors.h"

namespace quennet {
namespace {

std::uint64_t Be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

int FromBcd(unsigned char b) { return (b >> 4) * 10 + (b & 15); }

// Where the footer puts the first chunk; false when there is no footer.
bool Footer(const ByteSource& source, std::uint64_t& first, int& version) {
  const std::uint64_t size = source.Size();
  unsigned char tail[12];
  if (!source.EndAtHand() || size < sizeof tail || !source.ReadAt(size - sizeof tail, tail, sizeof tail)) return false;
  if (std::memcmp(tail, "NER5", 4) == 0) {
    first = Be(tail + 4, 8);
    version = 2;
    return true;
  }
  if (std::memcmp(tail + 4, "NERO", 4) == 0) {
    first = Be(tail + 8, 4);
    version = 1;
    return true;
  }
  return false;
}

// A track's mode, as DAOI/DAOX and ETNF/ETN2 give it: its sectors' size
// in the image and where their user data begins.
constexpr unsigned kAudio = 7, kAudioAlso = 8, kAudioWithSubcode = 0x10;

std::uint32_t SectorBytesOf(unsigned mode) {
  switch (mode) {
    case 0:  // mode 1
    case 2:  // mode 2 form 1
      return kCdSectorBytes;
    case 3:  // mode 2, 2336 bytes
      return 2336;
    case 0x0F:
    case 0x10:
    case 0x11:  // raw, with 96 bytes of subcode
      return kRawSectorBytes + 96;
    default: return kRawSectorBytes;
  }
}

void SetMode(DiscTrack& track, unsigned mode) {
  track.data = mode != kAudio && mode != kAudioAlso && mode != kAudioWithSubcode;
  track.dataOffset = track.sectorBytes == kCdSectorBytes ? 0 : mode == 5 || mode == 0x0F ? 16 : 24;
}

// The INDEX 01 disc addresses a CUES or CUEX chunk gives, by track number.
void ReadCuePoints(const std::string& id, const std::vector<unsigned char>& body, std::int64_t* addresses) {
  const unsigned char* b = body.data();
  // Points of 8 bytes: control and address, track and index (BCD),
  // then an address: a block number (CUEX) or minute, second, frame
  // in BCD (CUES), counting the first track's pregap.
  for (std::size_t p = 0; p + 8 <= body.size(); p += 8) {
    const int track = FromBcd(b[p + 1]), index = FromBcd(b[p + 2]);
    if (track < 1 || track > kMaxDiscTracks || index != 1) continue;
    const std::int64_t address = id == "CUEX"
                                     ? static_cast<std::int32_t>(Be(b + p + 4, 4))
                                     : (FromBcd(b[p + 5]) * 60 + FromBcd(b[p + 6])) * 75 + FromBcd(b[p + 7]) - 150;
    addresses[track] = address;
  }
}

// A session's tracks from its DAOI or DAOX chunk; false when the chunk does
// not add up.
bool ReadDaoTracks(const std::string& id, const std::vector<unsigned char>& body, std::uint64_t end, int& sessions,
                   NrgDisc& disc) {
  const unsigned char* b = body.data();
  // A header of 22 bytes, then per track 12 of ISRC, the sector size,
  // the mode, 2 unknown, and the offsets of INDEX 00, INDEX 01 and the
  // track's end. Each session has its own, its tracks numbered on from
  // those of the sessions before.
  const std::size_t offsetBytes = id == "DAOX" ? 8 : 4, entry = 18 + 3 * offsetBytes;
  if (body.size() < 22) return false;
  const int first = b[20], last = b[21];
  if (first < 1 || last < first || last > kMaxDiscTracks ||
      (!disc.tracks.empty() && first <= disc.tracks.back().number) ||
      body.size() < 22 + entry * static_cast<std::size_t>(last - first + 1)) {
    return false;
  }
  ++sessions;
  for (int t = first; t <= last; ++t) {
    const unsigned char* e = b + 22 + entry * static_cast<std::size_t>(t - first);
    DiscTrack track;
    track.number = t;
    track.session = sessions;
    track.sectorBytes = static_cast<std::uint32_t>(Be(e + 12, 2));
    SetMode(track, static_cast<unsigned>(Be(e + 14, 2)));
    track.fileStart = Be(e + 18 + offsetBytes, static_cast<int>(offsetBytes));
    const std::uint64_t trackEnd = Be(e + 18 + 2 * offsetBytes, static_cast<int>(offsetBytes));
    if (track.sectorBytes == 0 || trackEnd < track.fileStart || trackEnd > end) return false;
    track.sectors = (trackEnd - track.fileStart) / track.sectorBytes;
    disc.tracks.push_back(track);
  }
  return true;
}

// A session's tracks from its ETNF or ETN2 chunk; false when the chunk does
// not add up.
bool ReadEtnTracks(const std::string& id, const std::vector<unsigned char>& body, std::uint64_t end, int& sessions,
                   NrgDisc& disc) {
  const unsigned char* b = body.data();
  // Per track: its offset and length in bytes, its mode, its disc
  // address, and 4 (ETNF) or 8 (ETN2) unknown bytes; one chunk a
  // session.
  const std::size_t wideBytes = id == "ETN2" ? 8 : 4, entry = 2 * wideBytes + 8 + wideBytes;
  ++sessions;
  for (std::size_t p = 0; p + entry <= body.size(); p += entry) {
    if (disc.tracks.size() == kMaxDiscTracks) return false;
    DiscTrack track;
    track.number = static_cast<int>(disc.tracks.size()) + 1;
    track.session = sessions;
    track.fileStart = Be(b + p, static_cast<int>(wideBytes));
    const std::uint64_t length = Be(b + p + wideBytes, static_cast<int>(wideBytes));
    const unsigned mode = static_cast<unsigned>(Be(b + p + 2 * wideBytes, 4));
    track.sectorBytes = SectorBytesOf(mode);
    SetMode(track, mode);
    track.discAddress = static_cast<std::int64_t>(Be(b + p + 2 * wideBytes + 4, 4));
    if (track.fileStart > end || end - track.fileStart < length) return false;
    track.sectors = length / track.sectorBytes;
    disc.tracks.push_back(track);
  }
  return true;
}

}  // namespace

bool LooksLikeNrg(const ByteSource& source) {
  std::uint64_t first;
  int version;
  return Footer(source, first, version);
}

Failure ReadNrg(const ByteSource& source, NrgDisc& disc, const NrgLimits& limits) {
  disc = {};
  const auto notAddingUp = [] { return Unreadable("the Nero image's chunks do not add up"); };
  std::uint64_t at;
  if (!Footer(source, at, disc.version)) return notAddingUp();
  const bool wide = disc.version == 2;
  const std::uint64_t end = source.Size() - (wide ? 12 : 8);
  std::vector<unsigned char> body;
  // Disc addresses of INDEX 01, by track number.
  std::int64_t addresses[kMaxDiscTracks + 1];
  for (std::int64_t& a : addresses) a = -1;
  bool ended = false;
  int sessions = 0;  // DAOI/DAOX or ETNF/ETN2 chunks so far
  for (std::uint32_t n = 0; n < limits.maxChunks && !ended; ++n) {
    // Each chunk lies before the footer, and after the one before it, so
    // the chain cannot turn back on itself.
    unsigned char head[8];
    if (at > end || end - at < sizeof head) return notAddingUp();
    if (!source.ReadAt(at, head, sizeof head)) {
      return Unreadable("the Nero image cannot be read", kReadFault);
    }
    const std::uint64_t size = Be(head + 4, 4);
    if (size > limits.maxChunkBytes || end - at - sizeof head < size) return notAddingUp();
    body.resize(static_cast<std::size_t>(size));
    if (!source.ReadAt(at + sizeof head, body.data(), body.size())) {
      return Unreadable("the Nero image cannot be read", kReadFault);
    }
    const std::string id(reinterpret_cast<const char*>(head), 4);
    if (id == "END!") {
      ended = true;
    } else if (id == "CUES" || id == "CUEX") {
      ReadCuePoints(id, body, addresses);
    } else if (id == "DAOI" || id == "DAOX") {
      if (!ReadDaoTracks(id, body, end, sessions, disc)) return notAddingUp();
    } else if (id == "ETNF" || id == "ETN2") {
      if (!ReadEtnTracks(id, body, end, sessions, disc)) return notAddingUp();
    }
    at += sizeof head + size;
  }
  if (!ended || disc.tracks.empty()) return notAddingUp();
  for (DiscTrack& track : disc.tracks) {
    if (addresses[track.number] >= 0) track.discAddress = addresses[track.number];
  }
  return {};
}

}  // namespace quennet
