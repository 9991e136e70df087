#include "formats/chd/chd_container.h"

#include <cstring>

#include "formats/chd/chd_codecs.h"
#include "formats/chd/chd_disk.h"
#include "formats/chd/chd_header.h"
#include "formats/chd/chd_map.h"
#include "media/size_text.h"

namespace quennet {
namespace {

// Entries of metadata read, and the bytes of one: track metadata is a
// line, a disc at most 99 tracks.
constexpr int kMaxMetadata = 1024;
constexpr std::size_t kMaxMetadataBytes = 4096;
constexpr int kMaxTracks = 99;

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The data of the CHD in file; header and metadata as read, as far as
// they could be.
DiskResult OpenData(const std::shared_ptr<const ByteSource>& file, BackingFiles& backing, const ContainerLimits& limits,
                    const ChdLimits& chd, ChdHeader& header, std::vector<ChdMetadata>& metadata) {
  if (Failure refused = ReadChdHeader(*file, header)) return refused;
  if (header.hunkBytes > chd.maxHunkBytes) {
    return Unreadable("CHD hunks of " + SizeText(header.hunkBytes) + ", more than " + SizeText(chd.maxHunkBytes));
  }
  const std::uint64_t mapBytes = ChdMapBytes(header);
  if (mapBytes > limits.maxTableBytes) {
    return Unreadable("a CHD hunk map of more than " + SizeText(limits.maxTableBytes));
  }
  const std::uint64_t cacheBytes = std::uint64_t(std::max(chd.cachedHunks, 1)) * header.hunkBytes;
  BudgetShare room;
  if (Failure refused = TakeTableRoom(limits, mapBytes + cacheBytes, room)) return refused;
  std::vector<HunkEntry> entries;
  if (Failure refused = ReadChdMap(*file, header, entries)) return refused;
  for (const HunkEntry& e : entries) {
    if (e.kind <= HunkEntry::kCodec3 && !CodecIsRead(header.codecs[e.kind])) {
      return Unreadable("CHD hunks compressed with " + CodecName(header.codecs[e.kind]));
    }
  }
  if (!ReadChdMetadata(*file, header.metadataOffset, kMaxMetadata, kMaxMetadataBytes, metadata)) {
    return Unreadable("damaged CHD metadata");
  }
  std::shared_ptr<const ByteSource> parent;
  if (header.hasParent) {
    const std::string wanted(reinterpret_cast<const char*>(header.parentSha1), sizeof header.parentSha1);
    DiskResult found = backing.OpenMatching(
        ".chd",
        [&wanted](const ByteSource& candidate) {
          ChdHeader h;
          return LooksLikeChd(candidate) && !ReadChdHeader(candidate, h) &&
                 std::memcmp(h.sha1, wanted.data(), sizeof h.sha1) == 0;
        },
        [&limits, &chd](std::shared_ptr<const ByteSource> candidate, BackingFiles& itsBacking) -> DiskResult {
          ChdHeader h;
          std::vector<ChdMetadata> m;
          DiskResult data = OpenData(candidate, itsBacking, limits, chd, h, m);
          if (!data) return Unreadable("parent CHD: " + data.Error().reason, data.Error().status);
          return data;
        });
    if (!found || *found == nullptr) {
      const std::string why = found ? std::string() : found.Error().reason;
      if (why.empty() || why == "no file to look in for it") {
        return Unreadable("the parent CHD (SHA-1 " + Hex(header.parentSha1, sizeof header.parentSha1) + ") not found");
      }
      return found.TakeError();
    }
    parent = std::move(*found);
  }
  return std::shared_ptr<const ByteSource>(
      std::make_shared<ChdDisk>(file, header, std::move(entries), std::move(parent),
                                static_cast<std::size_t>(std::max(chd.cachedHunks, 1)), std::move(room)));
}

}  // namespace

Opening OpenChd(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits,
                const ChdLimits& chd, std::vector<ChdTrack>* tracksOut) {
  Opening c;
  c.layers.emplace_back();
  ChdHeader header;
  std::vector<ChdMetadata> metadata;
  DiskResult opened = OpenData(file, backing, limits, chd, header, metadata);
  c.layers.back() = header.version != 0 ? "CHD " + std::to_string(header.version) : "CHD";
  if (!opened) {
    Failure refused = opened.TakeError();
    c.Refuse(std::move(refused.reason), refused.status);
    return c;
  }
  std::shared_ptr<const ByteSource> data = std::move(*opened);
  if (!HoldsCdTracks(metadata)) {
    c.layers.back() += ", hard disk";
    c.image = std::move(data);
    return c;
  }
  c.layers.back() += ", CD-ROM";
  std::vector<ChdTrack> tracks;
  if (Failure refused = ReadChdTracks(metadata, header.logicalBytes / kCdFrameBytes, kMaxTracks, tracks)) {
    c.Refuse(std::move(refused.reason), refused.status);
    return c;
  }
  for (ChdTrack& t : tracks) {
    if (t.IsData()) ReadRawHeaders(*data, t);
  }
  if (tracksOut != nullptr) *tracksOut = tracks;
  // The track metadata records no sessions: the last data track is the
  // last session's (a multi-session disc's volume, a CD-Extra disc's data).
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
    const ChdTrack& t = *it;
    if (!t.IsData()) continue;
    c.layers.back() += ", track " + std::to_string(t.number) + " of " + std::to_string(tracks.size());
    // Its sectors' headers tell a later track's place; the track metadata
    // counts no gap between sessions.
    if (t.number != tracks.front().number) c.discAddress = t.headerAddress;
    c.image = std::make_shared<ChdTrackSource>(std::move(data), t);
    return c;
  }
  c.Refuse("a CHD CD with no data track");
  return c;
}

}  // namespace quennet
