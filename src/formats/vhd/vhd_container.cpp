#include "formats/vhd/vhd_container.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vhd/vhd_block_disk.h"
#include "formats/vhd/vhd_parent_names.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::size_t kFooterBytes = 512;
// Virtual PC before 2004 left out the footer's last byte (always zero).
constexpr std::size_t kOldFooterBytes = 511;
constexpr char kFooterCookie[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
constexpr char kHeaderCookie[8] = {'c', 'x', 's', 'p', 'a', 'r', 's', 'e'};

// The footer's fields.
constexpr std::size_t kDataOffsetAt = 16;  // where the dynamic header is
constexpr std::size_t kCurrentSizeAt = 48;
constexpr std::size_t kDiskTypeAt = 60;
constexpr std::size_t kFooterChecksumAt = 64;
// The dynamic header's.
constexpr std::size_t kTableOffsetAt = 16;
constexpr std::size_t kMaxEntriesAt = 28;
constexpr std::size_t kBlockSizeAt = 32;
constexpr std::size_t kHeaderChecksumAt = 36;

constexpr std::uint32_t kFixed = 2;
constexpr std::uint32_t kDynamic = 3;
constexpr std::uint32_t kDifferencing = 4;

using Footer = std::array<unsigned char, kFooterBytes>;

// True when the bytes bytes at `at` of file are a footer (its cookie
// first), read into footer padded with zeros.
bool ReadFooter(const ByteSource& file, std::uint64_t at, std::size_t bytes, Footer& footer) {
  footer.fill(0);
  if (at > file.Size() || file.Size() - at < bytes) return false;
  return file.ReadAt(at, footer.data(), bytes) && std::memcmp(footer.data(), kFooterCookie, sizeof kFooterCookie) == 0;
}

// True when file ends in a footer, read into footer; at is where it begins.
bool ReadTrailingFooter(const ByteSource& file, Footer& footer, std::uint64_t& at) {
  const std::uint64_t size = file.Size();
  for (const std::size_t bytes : {kFooterBytes, kOldFooterBytes}) {
    if (size >= bytes && ReadFooter(file, size - bytes, bytes, footer)) {
      at = size - bytes;
      return true;
    }
  }
  return false;
}

// True when the checksum at checksumAt is the one's complement of the sum
// of the other bytes.
bool ChecksumRight(const unsigned char* bytes, std::size_t size, std::size_t checksumAt) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i < checksumAt || i >= checksumAt + 4) sum += bytes[i];
  }
  return ~sum == Be32(bytes + checksumAt);
}

std::string KindOf(std::uint32_t diskType) {
  switch (diskType) {
    case kFixed: return "fixed VHD";
    case kDynamic: return "dynamic VHD";
    case kDifferencing: return "differencing VHD";
    default: return "VHD";
  }
}

// The first size bytes of a file: a fixed VHD's disk, before its footer.
class LeadingBytes : public ByteSource {
 public:
  LeadingBytes(std::shared_ptr<const ByteSource> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > size_ || size_ - offset < size) return false;
    return file_->ReadAt(offset, buffer, size);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<const ByteSource> file_;
  std::uint64_t size_;
};

// The parent's disk, by the first of the names header gives it that
// backing opens; the failure when none opens or it is not of size bytes.
DiskResult OpenParent(const ByteSource& file, const unsigned char* header, BackingFiles& backing, std::uint64_t size) {
  Result<std::vector<std::string>> names = VhdParentNames(file, header);
  if (!names) return names.TakeError();
  if (names->empty()) return Unreadable("differencing VHD names no parent");
  // When no name opens, what was wrong with the first (the relative path,
  // when there is one) says the most.
  Failure first;
  for (const std::string& name : *names) {
    DiskResult parent = backing.Open(name);
    if (parent && *parent != nullptr) {
      if ((*parent)->Size() == size) return parent;
      return Unreadable("VHD parent " + name + " holds " + std::to_string((*parent)->Size()) +
                        " bytes, not the disk's " + std::to_string(size));
    }
    if (first.reason.empty()) {
      const std::string& why = parent ? std::string() : parent.Error().reason;
      first = Unreadable(why.empty() ? "VHD parent " + name + " cannot be opened" : why);
    }
  }
  return first;
}

// The dynamic header that footer points to.
Result<std::vector<unsigned char>> ReadDynamicHeader(const ByteSource& file, const Footer& footer) {
  const std::uint64_t fileSize = file.Size();
  const std::uint64_t headerAt = Be64(footer.data() + kDataOffsetAt);
  if (headerAt > fileSize || fileSize - headerAt < kVhdHeaderBytes) {
    return Unreadable("VHD dynamic header lies outside the file");
  }
  std::vector<unsigned char> header(kVhdHeaderBytes);
  if (!file.ReadAt(headerAt, header.data(), header.size())) {
    return Unreadable("VHD dynamic header cannot be read");
  }
  if (std::memcmp(header.data(), kHeaderCookie, sizeof kHeaderCookie) != 0) {
    return Unreadable("VHD dynamic header not found");
  }
  if (!ChecksumRight(header.data(), header.size(), kHeaderChecksumAt)) {
    return Unreadable("VHD dynamic header checksum is wrong");
  }
  return header;
}

// Where a dynamic VHD's blocks are mapped, and what the map covers.
struct BlockMap {
  std::uint32_t blockSize = 0;
  std::uint64_t size = 0;  // the disk's bytes
  std::uint64_t blocks = 0;
  std::uint64_t tableAt = 0;
};

// The block map that header and footer describe; the failure when it is
// too short for the disk, past the limit or outside the file.
Result<BlockMap> PlaceBlockMap(const unsigned char* header, const Footer& footer, std::uint64_t fileSize,
                               const ContainerLimits& limits) {
  BlockMap map;
  map.blockSize = Be32(header + kBlockSizeAt);
  if (map.blockSize < kVhdSectorBytes || (map.blockSize & (map.blockSize - 1)) != 0) {
    return Unreadable("VHD block size " + std::to_string(map.blockSize) + " is not supported");
  }
  map.size = Be64(footer.data() + kCurrentSizeAt);
  map.blocks = map.size / map.blockSize + (map.size % map.blockSize != 0);
  if (map.blocks > Be32(header + kMaxEntriesAt)) {
    return Unreadable("VHD block map is shorter than the disk");
  }
  if (map.blocks * 4 > limits.maxTableBytes) {
    return Unreadable("VHD block map is larger than the limit of " + std::to_string(limits.maxTableBytes) + " bytes");
  }
  map.tableAt = Be64(header + kTableOffsetAt);
  if (map.tableAt > fileSize || fileSize - map.tableAt < map.blocks * 4) {
    return Unreadable("VHD block map lies outside the file");
  }
  return map;
}

// Each block's first sector, from the map; the failure when it cannot be
// read or a block lies outside the file.
Result<std::vector<std::uint32_t>> ReadBlockSectors(const ByteSource& file, const BlockMap& map) {
  std::vector<unsigned char> table(static_cast<std::size_t>(map.blocks * 4));
  if (!table.empty() && !file.ReadAt(map.tableAt, table.data(), table.size())) {
    return Unreadable("VHD block map cannot be read");
  }
  std::vector<std::uint32_t> sectors(static_cast<std::size_t>(map.blocks));
  const std::uint64_t blockSize = map.blockSize;
  const std::uint64_t bitmapBytes = VhdBitmapBytes(map.blockSize);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    sectors[i] = Be32(table.data() + 4 * i);
    if (sectors[i] == kVhdUnallocated) continue;
    // The last block need only reach the disk's end.
    const std::uint64_t end = std::uint64_t{sectors[i]} * kVhdSectorBytes + bitmapBytes +
                              std::min<std::uint64_t>(blockSize, map.size - i * blockSize);
    if (end > file.Size()) {
      return Unreadable("VHD block " + std::to_string(i) + " lies outside the file");
    }
  }
  return sectors;
}

// The disk of a dynamic or differencing VHD whose footer is footer.
DiskResult OpenBlockDisk(const std::shared_ptr<const ByteSource>& file, const Footer& footer, BackingFiles& backing,
                         const ContainerLimits& limits) {
  Result<std::vector<unsigned char>> header = ReadDynamicHeader(*file, footer);
  if (!header) return header.TakeError();
  Result<BlockMap> map = PlaceBlockMap(header->data(), footer, file->Size(), limits);
  if (!map) return map.TakeError();
  // Held before the parent is opened: a chain's maps add up.
  BudgetShare held;
  if (Failure refused = TakeTableRoom(limits, map->blocks * 4, held)) return refused;
  Result<std::vector<std::uint32_t>> sectors = ReadBlockSectors(*file, *map);
  if (!sectors) return sectors.TakeError();
  std::shared_ptr<const ByteSource> parent;
  if (Be32(footer.data() + kDiskTypeAt) == kDifferencing) {
    DiskResult opened = OpenParent(*file, header->data(), backing, map->size);
    if (!opened) return opened.TakeError();
    parent = std::move(*opened);
  }
  return Holding(
      std::make_shared<VhdBlockDisk>(file, std::move(*sectors), map->blockSize, map->size, std::move(parent)),
      std::move(held));
}

}  // namespace

bool LooksLikeVhd(const ByteSource& file) {
  Footer footer;
  std::uint64_t at = 0;
  return (file.EndAtHand() && ReadTrailingFooter(file, footer, at)) || ReadFooter(file, 0, kFooterBytes, footer);
}

Opening OpenVhd(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits) {
  Opening c;
  c.layers = {"VHD"};
  // A dynamic or differencing VHD keeps a copy of its footer at its start,
  // for when the one at the end is damaged.
  Footer trailing, leading;
  std::uint64_t footerAt = 0;
  const bool atEnd = ReadTrailingFooter(*file, trailing, footerAt);
  const bool atStart = ReadFooter(*file, 0, kFooterBytes, leading);
  const bool endSound = atEnd && ChecksumRight(trailing.data(), kFooterBytes, kFooterChecksumAt);
  const bool startSound = atStart && ChecksumRight(leading.data(), kFooterBytes, kFooterChecksumAt);
  if (!endSound && !startSound) {
    if (atEnd || atStart) c.layers.back() = KindOf(Be32((atEnd ? trailing : leading).data() + kDiskTypeAt));
    c.Refuse(atEnd || atStart ? "VHD footer checksum is wrong" : "VHD footer not found");
    return c;
  }
  const Footer& footer = endSound ? trailing : leading;
  const std::uint32_t diskType = Be32(footer.data() + kDiskTypeAt);
  c.layers.back() = KindOf(diskType);
  if (diskType == kFixed) {
    // Its disk is what lies before the footer at the end; the start has no copy.
    if (!endSound) {
      c.Refuse(atEnd ? "VHD footer checksum is wrong" : "VHD footer not found");
      return c;
    }
    const std::uint64_t size = Be64(footer.data() + kCurrentSizeAt);
    if (size > footerAt) {
      c.Refuse("VHD disk lies outside the file");
      return c;
    }
    c.image = std::make_shared<LeadingBytes>(file, size);
    return c;
  }
  if (diskType != kDynamic && diskType != kDifferencing) {
    c.Refuse("VHD of disk type " + std::to_string(diskType) + " is not supported");
    return c;
  }
  SetDisk(c, OpenBlockDisk(file, footer, backing, limits));
  return c;
}

}  // namespace quennet
