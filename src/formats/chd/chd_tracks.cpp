#include "formats/chd/chd_tracks.h"

#include <algorithm>
#include <cstring>

#include "formats/chd/chd_codecs.h"

namespace quennet {
namespace {

constexpr std::uint32_t kTrackPadding = 4;  // each track's frames are padded to a multiple of this

const std::uint32_t kOldTracks = FourCc("CHTR"), kTracks = FourCc("CHT2"), kGdTracks = FourCc("CHGD"),
                    kBinaryTracks = FourCc("CHCD");

// The value after "KEY:" in text, up to a space; empty when absent.
std::string Field(const std::string& text, const char* key) {
  const std::string tag = std::string(key) + ":";
  std::size_t at = text.find(tag);
  while (at != std::string::npos && at != 0 && text[at - 1] != ' ') at = text.find(tag, at + 1);
  if (at == std::string::npos) return {};
  const std::size_t from = at + tag.size();
  const std::size_t end = text.find(' ', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool Number(const std::string& text, std::uint32_t most, std::uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value <= most;
}

std::uint32_t DataOffsetOf(const std::string& type) {
  if (type == "MODE1_RAW") return 16;                         // sync and header
  if (type == "MODE2" || type == "MODE2_FORM_MIX") return 8;  // the subheader
  if (type == "MODE2_RAW") return 24;                         // sync, header, subheader
  return 0;                                                   // MODE1, MODE2_FORM1: the data itself
}

}  // namespace

bool HoldsCdTracks(const std::vector<ChdMetadata>& metadata) {
  return std::any_of(metadata.begin(), metadata.end(), [](const ChdMetadata& m) {
    return m.tag == kOldTracks || m.tag == kTracks || m.tag == kGdTracks || m.tag == kBinaryTracks;
  });
}

Failure ReadChdTracks(const std::vector<ChdMetadata>& metadata, std::uint64_t frameLimit, int maxTracks,
                      std::vector<ChdTrack>& tracks) {
  tracks.clear();
  constexpr const char* kDamaged = "damaged CHD track metadata";
  for (const ChdMetadata& m : metadata) {
    if (m.tag == kGdTracks) return Unreadable("a GD-ROM CHD");
    if (m.tag == kBinaryTracks) return Unreadable("a CHD with CD metadata of the first, binary kind");
    if (m.tag != kOldTracks && m.tag != kTracks) continue;
    if (static_cast<int>(tracks.size()) == maxTracks) {
      return Unreadable("a CHD of more than " + std::to_string(maxTracks) + " tracks");
    }
    ChdTrack t;
    std::uint32_t number = 0;
    // A disc is at most some 100 minutes: frames beyond that are not believed.
    constexpr std::uint32_t kMostFrames = 100 * 60 * 75;
    if (!Number(Field(m.text, "TRACK"), 99, number) || !Number(Field(m.text, "FRAMES"), kMostFrames, t.frames)) {
      return Unreadable(kDamaged);
    }
    t.number = static_cast<int>(number);
    t.type = Field(m.text, "TYPE");
    if (m.tag == kTracks) {
      const std::string pregapType = Field(m.text, "PGTYPE");
      if (!Number(Field(m.text, "PREGAP"), kMostFrames, t.pregap) ||
          !Number(Field(m.text, "POSTGAP"), kMostFrames, t.postgap)) {
        return Unreadable(kDamaged);
      }
      t.pregapHeld = !pregapType.empty() && pregapType[0] == 'V';
      if (t.pregapHeld && t.pregap > t.frames) return Unreadable(kDamaged);
    }
    t.dataOffset = DataOffsetOf(t.type);
    tracks.push_back(std::move(t));
  }
  std::sort(tracks.begin(), tracks.end(), [](const ChdTrack& a, const ChdTrack& b) { return a.number < b.number; });
  std::uint64_t chdFrame = 0, disc = 0, firstIndex = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    ChdTrack& t = tracks[i];
    if (t.number != static_cast<int>(i) + 1) return Unreadable(kDamaged);
    t.chdFrame = chdFrame;
    chdFrame += (t.frames + kTrackPadding - 1) / kTrackPadding * kTrackPadding;
    if (!t.pregapHeld) disc += t.pregap;
    const std::uint64_t index = disc + (t.pregapHeld ? t.pregap : 0);
    if (i == 0) firstIndex = index;
    t.discFrame = index - firstIndex;
    disc += t.frames + t.postgap;
  }
  if (tracks.empty()) return Unreadable(kDamaged);
  // The last track's padding may be cut off.
  const ChdTrack& last = tracks.back();
  if (last.chdFrame + last.frames > frameLimit) return Unreadable("CHD tracks of more frames than the CHD holds");
  return {};
}

void ReadRawHeaders(const ByteSource& frames, ChdTrack& track) {
  static constexpr unsigned char kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (track.type != "MODE1_RAW" && track.type != "MODE2_RAW") return;
  unsigned char head[24];
  const auto headerAt = [&](std::uint64_t sector) {
    return sector < track.DataFrames() &&
           frames.ReadAt((track.FirstDataFrame() + sector) * kCdFrameBytes, head, sizeof head) &&
           std::memcmp(head, kSync, sizeof kSync) == 0;
  };
  if (headerAt(16)) {
    if (head[15] == 1) track.dataOffset = 16;
    if (head[15] == 2 && (head[18] & 0x20) == 0) track.dataOffset = 24;
  }
  const auto bcd = [](unsigned char b) { return (b >> 4) * 10 + (b & 15); };
  if (headerAt(0)) {
    track.headerAddress = (std::int64_t{bcd(head[12])} * 60 + bcd(head[13])) * 75 + bcd(head[14]) - 150;
  }
}

ChdTrackSource::ChdTrackSource(std::shared_ptr<const ByteSource> frames, const ChdTrack& track)
    : RawSectorSource(std::move(frames), track.FirstDataFrame() * kCdFrameBytes, track.dataOffset, kRawSectorsPerRead,
                      kCdFrameBytes, track.DataFrames()) {}

}  // namespace quennet
