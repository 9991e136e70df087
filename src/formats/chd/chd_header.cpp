#include "formats/chd/chd_header.h"

#include <cstring>

#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr char kSignature[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr std::uint32_t kHeaderBytes3 = 120, kHeaderBytes4 = 108, kHeaderBytes5 = 124;
constexpr std::uint32_t kHasParent = 1;  // versions 3 and 4: the flags' bit

// A version 5 header's fields from h; the failure when they cannot be read.
Failure ReadVersion5(const unsigned char* h, ChdHeader& header) {
  for (int i = 0; i < 4; ++i) header.codecs[i] = Be32(h + 16 + 4 * i);
  header.logicalBytes = Be64(h + 32);
  header.mapOffset = Be64(h + 40);
  header.metadataOffset = Be64(h + 48);
  header.hunkBytes = Be32(h + 56);
  header.unitBytes = Be32(h + 60);
  std::memcpy(header.sha1, h + 84, 20);
  std::memcpy(header.parentSha1, h + 104, 20);
  for (const unsigned char b : header.parentSha1) header.hasParent = header.hasParent || b != 0;
  if (header.hunkBytes == 0 || header.unitBytes == 0 || header.hunkBytes % header.unitBytes != 0) {
    return Unreadable("a CHD header with a hunk size of " + std::to_string(header.hunkBytes) + " bytes in units of " +
                      std::to_string(header.unitBytes));
  }
  // Counted without the rounding up that wraps a size near 2^64 to none.
  const std::uint64_t hunks =
      header.logicalBytes / header.hunkBytes + (header.logicalBytes % header.hunkBytes != 0 ? 1 : 0);
  if (hunks > 0xFFFFFFFFu) return Unreadable("a CHD of more hunks than it can number");
  header.hunks = static_cast<std::uint32_t>(hunks);
  return {};
}

// A version 3 or 4 header's fields from h; the failure when they cannot be read.
Failure ReadVersion3Or4(const unsigned char* h, ChdHeader& header) {
  const std::uint32_t flags = Be32(h + 16);
  const std::uint32_t compression = Be32(h + 20);
  header.hunks = Be32(h + 24);
  header.logicalBytes = Be64(h + 28);
  header.metadataOffset = Be64(h + 36);
  header.hasParent = (flags & kHasParent) != 0;
  if (header.version == 3) {
    header.hunkBytes = Be32(h + 76);
    std::memcpy(header.sha1, h + 80, 20);
    std::memcpy(header.parentSha1, h + 100, 20);
  } else {
    header.hunkBytes = Be32(h + 44);
    std::memcpy(header.sha1, h + 48, 20);
    std::memcpy(header.parentSha1, h + 68, 20);
  }
  header.mapOffset = header.headerBytes;
  header.unitBytes = header.hunkBytes;
  switch (compression) {
    case 0: break;
    case 1:
    case 2:  // zlib and "zlib+": both raw deflate
      header.codecs[0] = FourCc("zlib");
      break;
    case 3: return Unreadable("CHD hunks compressed with A/V Huffman");
    default: return Unreadable("CHD hunks compressed with codec " + std::to_string(compression));
  }
  if (header.hunkBytes == 0) return Unreadable("a CHD header with a hunk size of 0 bytes");
  return {};
}

}  // namespace

bool LooksLikeChd(const ByteSource& file) {
  char head[sizeof kSignature];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) &&
         std::memcmp(head, kSignature, sizeof head) == 0;
}

std::string CodecName(std::uint32_t codec) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((codec >> shift) & 0xFF);
    name += (c >= 0x21 && c < 0x7F) ? c : '?';
  }
  return name;
}

Failure ReadChdHeader(const ByteSource& file, ChdHeader& header) {
  header = ChdHeader{};
  unsigned char h[kHeaderBytes5] = {};
  if (file.Size() < 16 || !file.ReadAt(0, h, 16)) return Unreadable("a CHD header cut short");
  header.headerBytes = Be32(h + 8);
  header.version = Be32(h + 12);
  if (header.version < 3 || header.version > 5) return Unreadable("CHD version " + std::to_string(header.version));
  const std::uint32_t expected = header.version == 3   ? kHeaderBytes3
                                 : header.version == 4 ? kHeaderBytes4
                                                       : kHeaderBytes5;
  if (header.headerBytes < expected || file.Size() < expected || !file.ReadAt(0, h, expected)) {
    return Unreadable("a CHD header cut short");
  }
  if (Failure refused = header.version == 5 ? ReadVersion5(h, header) : ReadVersion3Or4(h, header)) return refused;
  // Every byte read lies in a hunk the map has an entry for.
  if (header.logicalBytes > std::uint64_t{header.hunks} * header.hunkBytes) {
    return Unreadable("a CHD whose hunks hold less than its size");
  }
  return {};
}

bool ReadChdMetadata(const ByteSource& file, std::uint64_t offset, int maxEntries, std::size_t maxEntryBytes,
                     std::vector<ChdMetadata>& entries) {
  entries.clear();
  for (int count = 0; offset != 0; ++count) {
    if (count == maxEntries) return false;
    // Four letters, a byte of flags, three of length, eight of the next one's offset.
    unsigned char e[16];
    if (offset > file.Size() || file.Size() - offset < sizeof e || !file.ReadAt(offset, e, sizeof e)) return false;
    const std::uint32_t length = Be32(e + 4) & 0x00FFFFFF;
    if (file.Size() - offset - sizeof e < length) return false;
    if (length <= maxEntryBytes) {
      ChdMetadata entry;
      entry.tag = Be32(e);
      entry.text.resize(length);
      if (!file.ReadAt(offset + sizeof e, entry.text.data(), length)) return false;
      while (!entry.text.empty() && entry.text.back() == '\0') entry.text.pop_back();
      entries.push_back(std::move(entry));
    }
    offset = Be64(e + 8);
  }
  return true;
}

}  // namespace quennet
