#include "formats/teledisk/teledisk_container.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/floppy/floppy_image.h"
#include "formats/teledisk/teledisk_records.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kCommentHeaderBytes = 10;
constexpr unsigned char kEndOfTracks = 0xFF;
constexpr unsigned char kSkipped = 0x10, kNoData = 0x20, kNoId = 0x40;
constexpr int kSizeCodes = 8;

// TeleDisk's CRC-16: polynomial 0xA097, preset 0, most significant bit
// first; a byte at a time from a table, as every sector is checked.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1;
    table[b] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

std::uint16_t Crc(const unsigned char* data, std::size_t size, std::uint16_t crc = 0) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

unsigned Word(const unsigned char* p) { return unsigned{p[0]} | unsigned{p[1]} << 8; }

// A sector's data block expanded into out (its size); false when it does
// not fill it exactly.
bool Expand(const std::vector<unsigned char>& block, std::vector<unsigned char>& out) {
  if (block.empty()) return false;
  const std::size_t size = out.size();
  std::size_t put = 0, at = 1;
  switch (block[0]) {
    case 0:
      if (block.size() - 1 != size) return false;
      std::memcpy(out.data(), block.data() + 1, size);
      return true;
    case 1: {
      if (block.size() < 5) return false;
      const std::size_t count = Word(&block[1]);
      if (count * 2 != size) return false;
      for (std::size_t i = 0; i < count; ++i) out[2 * i] = block[3], out[2 * i + 1] = block[4];
      return true;
    }
    case 2:
      while (at < block.size()) {
        if (block.size() - at < 2) return false;
        const unsigned type = block[at], n = block[at + 1];
        at += 2;
        if (type == 0) {
          if (block.size() - at < n || size - put < n) return false;
          std::memcpy(out.data() + put, block.data() + at, n);
          at += n, put += n;
        } else if (type == 1) {
          if (block.size() - at < 2 || size - put < 2 * std::size_t{n}) return false;
          for (unsigned i = 0; i < n; ++i) out[put++] = block[at], out[put++] = block[at + 1];
          at += 2;
        } else {
          return false;
        }
      }
      return put == size;
    default: return false;
  }
}

struct Sector {
  unsigned cylinder, head, number, sizeCode;
  bool held;
  std::size_t data;  // where its bytes begin in the data kept
};

std::string Two(unsigned n) { return std::string(1, static_cast<char>('0' + n / 10 % 10)) + char('0' + n % 10); }

}  // namespace

bool LooksLikeTeleDisk(const ByteSource& file) {
  unsigned char h[kHeaderBytes];
  if (file.Size() < kHeaderBytes || !file.ReadAt(0, h, sizeof h)) return false;
  const bool signature = (h[0] == 'T' && h[1] == 'D') || (h[0] == 't' && h[1] == 'd');
  return signature && h[2] == 0 && Crc(h, 10) == Word(&h[10]);
}

namespace {

// Why the records stopped early, or what in them is damaged.
Failure Damaged(const TeleDiskRecords& records, const TeleDiskLimits& floppy, const std::string& what = {}) {
  switch (records.end()) {
    case TeleDiskRecords::End::kFile: return Unreadable("TeleDisk image ends early");
    case TeleDiskRecords::End::kTooLong:
      return Unreadable("TeleDisk records longer than " + SizeText(floppy.maxRecordBytes) + ": not read");
    case TeleDiskRecords::End::kUnreadable: return Unreadable("TeleDisk image cannot be read");
    case TeleDiskRecords::End::kNone: break;
  }
  return Unreadable("TeleDisk image is damaged: " + what);
}

// The comment block: when it was made and its text, as --drives shows
// them. Fails when the records end in it or its CRC does not match.
Failure ReadComment(TeleDiskRecords& records, const TeleDiskLimits& floppy, std::string& comment) {
  unsigned char ch[kCommentHeaderBytes];
  if (!records.Get(ch, sizeof ch)) return Damaged(records, floppy);
  std::vector<unsigned char> text(Word(&ch[2]));
  if (!records.Get(text.data(), text.size())) return Damaged(records, floppy);
  if (Crc(text.data(), text.size(), Crc(ch + 2, 8)) != Word(ch)) {
    return Damaged(records, floppy, "its comment's CRC does not match");
  }
  while (!text.empty() && (text.back() == 0 || text.back() == ' ')) text.pop_back();
  comment = ", made " + std::to_string(1900 + ch[4]) + "-" + Two(ch[5] + 1u) + "-" + Two(ch[6]) + " " + Two(ch[7]) +
            ":" + Two(ch[8]);
  if (!text.empty()) {
    comment += ", comment \"";
    for (unsigned char b : text) comment += b < 0x20 || b == 0x7F ? '_' : static_cast<char>(b);
    comment += "\"";
  }
  return {};
}

// The sectors the tracks record, their data expanded and kept in data
// within room.
struct Tracks {
  std::vector<Sector> sectors;
  std::vector<unsigned char> data;
  unsigned cylinders = 0, heads = 0;
};

// One track's sectors, after its first byte (its count of sectors).
Failure ReadTrack(TeleDiskRecords& records, const TeleDiskLimits& floppy, unsigned char (&t)[4], Tracks& tracks,
                  const BudgetShare& room, const std::function<Failure()>& tooLarge) {
  if (!records.Get(t + 1, 3)) return Damaged(records, floppy);
  if ((Crc(t, 3) & 0xFF) != t[3]) return Damaged(records, floppy, "a track header's CRC does not match");
  const unsigned cylinder = t[1], head = t[2] & 0x7F;
  if (head > 1) return Damaged(records, floppy, "a track on head " + std::to_string(head));
  tracks.cylinders = std::max(tracks.cylinders, cylinder + 1);
  tracks.heads = std::max(tracks.heads, head + 1);
  std::vector<unsigned char> block, expanded;
  for (unsigned s = 0; s < t[0]; ++s) {
    unsigned char sh[6];
    if (!records.Get(sh, sizeof sh)) return Damaged(records, floppy);
    const unsigned sizeCode = sh[3], flags = sh[4];
    const bool hasData = sizeCode < kSizeCodes && (flags & (kSkipped | kNoData)) == 0;
    Sector sector{cylinder, head, sh[2], sizeCode, false, tracks.data.size()};
    if (hasData) {
      unsigned char length[2];
      if (!records.Get(length, 2)) return Damaged(records, floppy);
      block.resize(Word(length));
      if (!records.Get(block.data(), block.size())) return Damaged(records, floppy);
      expanded.resize(std::size_t{128} << sizeCode);
      // A block that does not fill its sector, or whose CRC does not
      // match, leaves the sector not held.
      sector.held = Expand(block, expanded) && (Crc(expanded.data(), expanded.size()) & 0xFF) == sh[5];
      if (sector.held) {
        if (tracks.data.size() + expanded.size() > room.Bytes()) return tooLarge();
        tracks.data.insert(tracks.data.end(), expanded.begin(), expanded.end());
      }
    }
    // A sector without its ID field is no sector of the disk's layout.
    if ((flags & kNoId) == 0 && sizeCode < kSizeCodes) tracks.sectors.push_back(sector);
  }
  return {};
}

// The layout: the sectors of the size most of them have, numbered from
// the lowest number any of them has. False when the tracks hold none.
bool LayoutOf(const Tracks& tracks, FloppyGeometry& geometry, unsigned& sizeCode, unsigned& first) {
  std::array<std::size_t, kSizeCodes> bySize{};
  for (const Sector& s : tracks.sectors) ++bySize[s.sizeCode];
  sizeCode = static_cast<unsigned>(std::max_element(bySize.begin(), bySize.end()) - bySize.begin());
  if (bySize[sizeCode] == 0) return false;
  first = 255;
  unsigned last = 0;
  for (const Sector& s : tracks.sectors) {
    if (s.sizeCode != sizeCode) continue;
    first = std::min(first, s.number);
    last = std::max(last, s.number);
  }
  geometry = {tracks.cylinders, tracks.heads, last - first + 1, std::uint32_t{128} << sizeCode};
  return true;
}

// The header, its version and compression as --drives shows them
// appended to kind; fails when it is damaged or of the old compression.
Failure ReadHeader(const ByteSource& file, unsigned char (&h)[kHeaderBytes], std::string& kind) {
  if (!LooksLikeTeleDisk(file) || !file.ReadAt(0, h, sizeof h)) return Unreadable("TeleDisk header is damaged");
  const bool advanced = h[0] == 't';
  // The version in tenths, in decimal: 21 is 2.1. Before 2.0 the "td"
  // signature meant an older compression.
  const unsigned version = h[4];
  kind.append(" ").append(std::to_string(version / 10)).append(".").append(std::to_string(version % 10));
  if (advanced && version < 20) {
    kind = "TeleDisk 1.x image with the old compression";
    return Unreadable(kind + ": not read");
  }
  if (advanced) kind += ", advanced compression";
  return {};
}

// The held sectors of the layout's size into image, numbered from first.
void PlaceSectors(const Tracks& tracks, unsigned sizeCode, unsigned first, FloppyImage& image) {
  const FloppyGeometry& geometry = image.Geometry();
  for (const Sector& s : tracks.sectors) {
    if (s.sizeCode != sizeCode || !s.held) continue;
    const std::uint64_t index = geometry.Index(s.cylinder, s.head, s.number - first);
    // A sector recorded twice: its first copy.
    if (image.Held(index)) continue;
    image.Hold(index);
    std::memcpy(image.SectorBytes(index), tracks.data.data() + s.data, geometry.sectorBytes);
  }
}

}  // namespace

Opening OpenTeleDisk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                     const TeleDiskLimits& floppy) {
  Opening c;
  c.layers.emplace_back();
  c.layers.back() = "TeleDisk";
  unsigned char h[kHeaderBytes];
  if ((c.failure = ReadHeader(*file, h, c.layers.back()))) return c;
  const bool advanced = h[0] == 't';
  TeleDiskRecords records(*file, kHeaderBytes, advanced, floppy.maxRecordBytes);
  std::string comment;
  if ((h[7] & 0x80) != 0 && (c.failure = ReadComment(records, floppy, comment))) return c;

  BudgetShare room = InflationRoom(limits);
  FloppyImage image("TeleDisk", {});
  const auto tooLarge = [&] { return image.TooLargeFor(limits, room); };
  Tracks tracks;
  tracks.heads = h[9] == 1 ? 1 : 2;
  for (int count = 0;;) {
    if (Interrupted(limits)) {
      c.Refuse("opening was interrupted");
      return c;
    }
    unsigned char t[4];
    if (!records.Get(t, 1)) {
      c.failure = Damaged(records, floppy);
      return c;
    }
    if (t[0] == kEndOfTracks) break;
    if (++count > floppy.maxTracks) {
      c.Refuse("TeleDisk image of more than " + std::to_string(floppy.maxTracks) + " tracks: not read");
      return c;
    }
    if ((c.failure = ReadTrack(records, floppy, t, tracks, room, tooLarge))) return c;
  }

  FloppyGeometry geometry;
  unsigned sizeCode = 0, first = 0;
  if (!LayoutOf(tracks, geometry, sizeCode, first)) {
    c.Refuse("TeleDisk image holds no sectors");
    return c;
  }
  image = FloppyImage("TeleDisk", geometry);
  if ((c.failure = image.WithinLimit(floppy.maxFloppyBytes, FloppyTooLarge::kImageOf))) return c;
  if ((c.failure = image.Allocate(limits, std::move(room), tracks.data.size()))) return c;
  PlaceSectors(tracks, sizeCode, first, image);
  tracks.data = {};
  auto source = image.Finish();
  c.layers.back() += ", " + geometry.Text() + ", " + SectorsMissingText(source->MissingSectors()) + comment;
  c.image = std::move(source);
  return c;
}

}  // namespace quennet
