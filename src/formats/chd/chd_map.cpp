#include "formats/chd/chd_map.h"

#include <algorithm>
#include <array>
#include <memory>

#include "formats/chd/huffman.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr const char* kDamagedMap = "a damaged CHD hunk map";

// What the compressed map's first pass codes, besides the kinds themselves.
enum Coded : std::uint32_t {
  kRunShort = 7,     // the last kind 2 + the next code's times more
  kRunLong = 8,      // 2 + 16 + two codes' worth (16 * a + b) times more
  kSelfSame = 9,     // a copy of the hunk the last copy named
  kSelfNext = 10,    // ... of the one after it
  kParentHere = 11,  // the parent's data where this hunk lies
  kParentSame = 12,  // where the last parent reference pointed
  kParentNext = 13,  // a hunk on from it
};

std::uint32_t Be24(const unsigned char* p) { return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]; }

std::uint64_t Be48(const unsigned char* p) { return (std::uint64_t{Be24(p)} << 24) | Be24(p + 3); }

bool Within(const ByteSource& file, std::uint64_t offset, std::uint64_t length) {
  return offset <= file.Size() && file.Size() - offset >= length;
}

// The compressed map's figures from its 16-byte head.
struct MapHead {
  std::uint32_t packedBytes = 0;
  std::uint64_t firstOffset = 0;
  std::uint16_t crc = 0;
  int lengthBits = 0, selfBits = 0, parentBits = 0;
};

// First the kinds, with runs of one kind; false when the bits run out.
bool ReadKinds(BitReader& bits, HuffmanDecoder& decoder, std::vector<std::uint8_t>& coded) {
  std::uint32_t last = HunkEntry::kCodec0;
  std::uint32_t repeat = 0;
  for (std::uint32_t hunk = 0; hunk < coded.size(); ++hunk) {
    if (repeat > 0) {
      coded[hunk] = static_cast<std::uint8_t>(last);
      --repeat;
      continue;
    }
    const std::uint32_t value = decoder.Decode(bits);
    if (value == kRunShort) {
      repeat = 2 + decoder.Decode(bits);
    } else if (value == kRunLong) {
      repeat = 2 + 16 + (decoder.Decode(bits) << 4);
      repeat += decoder.Decode(bits);
    } else {
      last = value;
    }
    coded[hunk] = static_cast<std::uint8_t>(last);
    if (bits.Overrun()) return false;
  }
  return true;
}

// Where the hunks' fields stand while they are read: the next compressed
// hunk's offset, the last copy and parent reference.
struct FieldState {
  std::uint64_t next = 0, lastSelf = 0, lastParent = 0;
};

// Hunk's entry from the fields of the kind coded for it, the kind made one
// a HunkEntry holds; false for a kind no map codes.
bool ReadFields(BitReader& bits, const ChdHeader& header, const MapHead& map, std::uint32_t hunk, std::uint32_t kind,
                FieldState& at, HunkEntry& e) {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  const std::uint64_t unitsPerHunk = header.hunkBytes / header.unitBytes;
  std::uint64_t& next = at.next;
  std::uint64_t& lastSelf = at.lastSelf;
  std::uint64_t& lastParent = at.lastParent;
  const int lengthBits = map.lengthBits, selfBits = map.selfBits, parentBits = map.parentBits;
  offset = next;
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
      length = bits.Read(lengthBits);
      next += length;
      crc = static_cast<std::uint16_t>(bits.Read(16));
      break;
    case HunkEntry::kStored:
      length = header.hunkBytes;
      next += length;
      crc = static_cast<std::uint16_t>(bits.Read(16));
      break;
    case HunkEntry::kSelf: offset = lastSelf = bits.Read(selfBits); break;
    case HunkEntry::kParent: offset = lastParent = bits.Read(parentBits); break;
    case kSelfNext: ++lastSelf; [[fallthrough]];
    case kSelfSame:
      kind = HunkEntry::kSelf;
      offset = lastSelf;
      break;
    case kParentHere:
      kind = HunkEntry::kParent;
      offset = lastParent = std::uint64_t{hunk} * unitsPerHunk;
      break;
    case kParentNext: lastParent += unitsPerHunk; [[fallthrough]];
    case kParentSame:
      kind = HunkEntry::kParent;
      offset = lastParent;
      break;
    default: return false;
  }
  e.kind = static_cast<std::uint8_t>(kind);
  e.offset = offset;
  e.length = length;
  e.check = crc;
  e.checked = kind <= HunkEntry::kStored;
  return true;
}

Failure ReadCompressedMap(const ByteSource& file, const ChdHeader& header, std::vector<HunkEntry>& entries) {
  unsigned char head[16];
  if (!Within(file, header.mapOffset, sizeof head) || !file.ReadAt(header.mapOffset, head, sizeof head)) {
    return Unreadable(kDamagedMap);
  }
  MapHead map;
  map.packedBytes = Be32(head);
  map.firstOffset = Be48(head + 4);
  map.crc = static_cast<std::uint16_t>((head[10] << 8) | head[11]);
  map.lengthBits = head[12], map.selfBits = head[13], map.parentBits = head[14];
  if (map.lengthBits > 32 || map.selfBits > 32 || map.parentBits > 32) return Unreadable(kDamagedMap);
  // A hunk's entry takes at most 8 bits of kind and 32 + 16 of fields; the
  // trees a few hundred bytes.
  if (map.packedBytes > std::uint64_t{header.hunks} * 7 + 4096 ||
      !Within(file, header.mapOffset + sizeof head, map.packedBytes)) {
    return Unreadable(kDamagedMap);
  }
  std::vector<unsigned char> packed(map.packedBytes);
  if (!file.ReadAt(header.mapOffset + sizeof head, packed.data(), packed.size())) {
    return Unreadable("the CHD hunk map cannot be read");
  }
  BitReader bits(packed.data(), packed.size());
  HuffmanDecoder decoder(16, 8);
  if (!decoder.ReadRunLengthTree(bits)) return Unreadable(kDamagedMap);
  std::vector<std::uint8_t> coded(header.hunks);
  if (!ReadKinds(bits, decoder, coded)) return Unreadable(kDamagedMap);
  // Then each hunk's fields; the map's CRC is of them as 12 bytes a hunk.
  FieldState at{map.firstOffset};
  std::vector<unsigned char> raw(std::size_t{header.hunks} * 12);
  entries.assign(header.hunks, HunkEntry{});
  for (std::uint32_t hunk = 0; hunk < header.hunks; ++hunk) {
    HunkEntry& e = entries[hunk];
    if (!ReadFields(bits, header, map, hunk, coded[hunk], at, e)) return Unreadable(kDamagedMap);
    unsigned char* r = raw.data() + std::size_t{hunk} * 12;
    r[0] = e.kind;
    for (int i = 0; i < 3; ++i) r[1 + i] = static_cast<unsigned char>(e.length >> (16 - 8 * i));
    for (int i = 0; i < 6; ++i) r[4 + i] = static_cast<unsigned char>(e.offset >> (40 - 8 * i));
    r[10] = static_cast<unsigned char>(e.check >> 8);
    r[11] = static_cast<unsigned char>(e.check);
  }
  if (bits.Overrun() || Crc16(raw.data(), raw.size()) != map.crc) return Unreadable(kDamagedMap);
  return {};
}

Failure ReadPlainMap5(const ByteSource& file, const ChdHeader& header, std::vector<HunkEntry>& entries) {
  const std::uint64_t bytes = std::uint64_t{header.hunks} * 4;
  if (!Within(file, header.mapOffset, bytes)) return Unreadable(kDamagedMap);
  std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
  if (!file.ReadAt(header.mapOffset, raw.data(), raw.size())) return Unreadable("the CHD hunk map cannot be read");
  entries.assign(header.hunks, HunkEntry{});
  for (std::uint32_t hunk = 0; hunk < header.hunks; ++hunk) {
    HunkEntry& e = entries[hunk];
    const std::uint32_t at = Be32(raw.data() + std::size_t{hunk} * 4);
    if (at != 0) {
      e.kind = HunkEntry::kStored;
      e.offset = std::uint64_t{at} * header.hunkBytes;
      e.length = header.hunkBytes;
    } else if (header.hasParent) {
      e.kind = HunkEntry::kParent;
      e.offset = std::uint64_t{hunk} * (header.hunkBytes / header.unitBytes);
    }
  }
  return {};
}

Failure ReadMap34(const ByteSource& file, const ChdHeader& header, std::vector<HunkEntry>& entries) {
  const std::uint64_t bytes = std::uint64_t{header.hunks} * 16;
  if (!Within(file, header.mapOffset, bytes)) return Unreadable(kDamagedMap);
  entries.assign(header.hunks, HunkEntry{});
  // A few thousand entries a read.
  constexpr std::uint32_t kBatch = 4096;
  std::vector<unsigned char> raw(std::size_t{kBatch} * 16);
  for (std::uint32_t first = 0; first < header.hunks; first += kBatch) {
    const std::uint32_t count = std::min(kBatch, header.hunks - first);
    if (!file.ReadAt(header.mapOffset + std::uint64_t{first} * 16, raw.data(), std::size_t{count} * 16)) {
      return Unreadable("the CHD hunk map cannot be read");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* r = raw.data() + std::size_t{i} * 16;
      HunkEntry& e = entries[first + i];
      e.offset = Be64(r);
      e.check = Be32(r + 8);
      e.length = static_cast<std::uint32_t>((r[12] << 8) | r[13]) | (std::uint32_t{r[14]} << 16);
      switch (r[15] & 0x0F) {
        case 1:  // compressed
          e.kind = HunkEntry::kCodec0;
          e.checked = true;
          break;
        case 2:  // uncompressed
          e.kind = HunkEntry::kStored;
          e.length = header.hunkBytes;
          e.checked = true;
          break;
        case 3:  // eight bytes repeated, in place of the offset
          e.kind = HunkEntry::kFill;
          break;
        case 4:  // a copy of another hunk of this file
          e.kind = HunkEntry::kSelf;
          break;
        case 5:  // the parent's hunk of that number
          e.kind = HunkEntry::kParent;
          break;
        default: return Unreadable(kDamagedMap);
      }
    }
  }
  return {};
}

}  // namespace

std::uint16_t Crc16(const unsigned char* data, std::size_t size) {
  // Eight tables: table k is a byte's share of the CRC with k bytes after
  // it, so that eight bytes are taken at a time.
  using Tables = std::array<std::array<std::uint16_t, 256>, 8>;
  static const Tables tables = [] {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 8;
      for (int b = 0; b < 8; ++b) c = (c & 0x8000) != 0 ? (c << 1) ^ 0x1021 : c << 1;
      t[0][i] = static_cast<std::uint16_t>(c);
    }
    for (std::size_t k = 1; k < 8; ++k) {
      for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t before = t[k - 1][i];
        t[k][i] = static_cast<std::uint16_t>((before << 8) ^ t[0][before >> 8]);
      }
    }
    return t;
  }();
  std::uint16_t crc = 0xFFFF;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const unsigned char* p = data + i;
    crc = static_cast<std::uint16_t>(tables[7][((crc >> 8) ^ p[0]) & 0xFF] ^ tables[6][(crc ^ p[1]) & 0xFF] ^
                                     tables[5][p[2]] ^ tables[4][p[3]] ^ tables[3][p[4]] ^ tables[2][p[5]] ^
                                     tables[1][p[6]] ^ tables[0][p[7]]);
  }
  for (; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ tables[0][((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

Failure ReadChdMap(const ByteSource& file, const ChdHeader& header, std::vector<HunkEntry>& entries) {
  entries.clear();
  if (Failure refused = header.version < 5      ? ReadMap34(file, header, entries)
                        : header.codecs[0] != 0 ? ReadCompressedMap(file, header, entries)
                                                : ReadPlainMap5(file, header, entries)) {
    return refused;
  }
  const std::uint64_t parentUnitsEnd = header.version < 5 ? 0xFFFFFFFFull : std::uint64_t{1} << 48;
  for (std::uint32_t hunk = 0; hunk < header.hunks; ++hunk) {
    const HunkEntry& e = entries[hunk];
    if (e.kind <= HunkEntry::kCodec3 && header.codecs[e.kind] == 0) return Unreadable(kDamagedMap);
    if ((e.kind <= HunkEntry::kStored && !Within(file, e.offset, e.length)) ||
        (e.kind == HunkEntry::kSelf && e.offset >= hunk) ||
        (e.kind == HunkEntry::kParent && (!header.hasParent || e.offset >= parentUnitsEnd))) {
      return Unreadable(kDamagedMap);
    }
  }
  return {};
}

}  // namespace quennet
