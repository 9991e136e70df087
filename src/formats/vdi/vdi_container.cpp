#include "formats/vdi/vdi_container.h"

#include <algorithm>
#include <string>
#include <vector>

#include "formats/vdi/vdi_disk.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::uint32_t kSignature = 0xBEDA107F;
constexpr std::uint32_t kVersion11 = 0x00010001;
constexpr std::uint32_t kDynamic = 1;
constexpr std::uint32_t kFixed = 2;
constexpr std::uint32_t kSectorBytes = 512;

// The header's fields, from the file's start. The header's size counts
// from kHeaderSizeAt on; version 1.1 has all fields up to kHeaderEnd.
constexpr std::size_t kSignatureAt = 64;
constexpr std::size_t kVersionAt = 68;
constexpr std::size_t kHeaderSizeAt = 72;
constexpr std::size_t kImageTypeAt = 76;
constexpr std::size_t kBlocksAt = 340;  // where the block map is
constexpr std::size_t kDataAt = 344;    // where the blocks are
constexpr std::size_t kSectorSizeAt = 360;
constexpr std::size_t kDiskSizeAt = 368;
constexpr std::size_t kBlockSizeAt = 376;
constexpr std::size_t kBlockExtraAt = 380;  // bytes kept before each block
constexpr std::size_t kBlockCountAt = 384;
constexpr std::size_t kAllocatedAt = 388;
constexpr std::size_t kLinkUuidAt = 424;    // a differencing image's parent
constexpr std::size_t kParentUuidAt = 440;  // and the parent's state
constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kHeaderEnd = 456;

bool AllZero(const unsigned char* p, std::size_t n) {
  return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

// Where a VDI's disk lies in its file, as its header says.
struct Layout {
  std::uint32_t headerSize = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t blockCount = 0;
  std::uint64_t size = 0;  // the disk's bytes
  std::uint64_t mapAt = 0;
  std::uint64_t mapBytes = 0;
  std::uint64_t dataAt = 0;
};

// The disk's geometry from header h; the failure when it is not one this
// reader takes.
Result<Layout> ReadGeometry(const unsigned char* h) {
  Layout layout;
  layout.headerSize = Le32(h + kHeaderSizeAt);
  if (layout.headerSize < kHeaderEnd - kHeaderSizeAt) {
    return Unreadable("VDI header size " + std::to_string(layout.headerSize) + " is too small");
  }
  const std::uint32_t sectorSize = Le32(h + kSectorSizeAt);
  if (sectorSize != kSectorBytes) {
    return Unreadable("VDI sector size " + std::to_string(sectorSize) + " is not supported");
  }
  layout.blockSize = Le32(h + kBlockSizeAt);
  if (layout.blockSize < kSectorBytes || (layout.blockSize & (layout.blockSize - 1)) != 0) {
    return Unreadable("VDI block size " + std::to_string(layout.blockSize) + " is not supported");
  }
  if (Le32(h + kBlockExtraAt) != 0) {
    return Unreadable("VDI with data before each block is not supported");
  }
  if (!AllZero(h + kLinkUuidAt, kUuidBytes) || !AllZero(h + kParentUuidAt, kUuidBytes)) {
    return Unreadable("VDI with a parent is not supported");
  }
  layout.blockCount = Le32(h + kBlockCountAt);
  if (Le32(h + kAllocatedAt) > layout.blockCount) {
    return Unreadable("VDI counts more blocks allocated than it has");
  }
  layout.size = Le64(h + kDiskSizeAt);
  if (layout.size > std::uint64_t{layout.blockCount} * layout.blockSize) {
    return Unreadable("VDI block map is shorter than the disk");
  }
  return layout;
}

// Where header h puts the block map and the blocks, into layout; the
// failure when they overlap, lie outside the file or pass the limit.
Failure PlaceBlocks(const unsigned char* h, std::uint64_t fileSize, const ContainerLimits& limits, Layout& layout) {
  layout.mapAt = Le32(h + kBlocksAt);
  layout.mapBytes = std::uint64_t{layout.blockCount} * 4;
  layout.dataAt = Le32(h + kDataAt);
  if (layout.mapAt < kHeaderSizeAt + std::uint64_t{layout.headerSize}) {
    return Unreadable("VDI block map overlaps its header");
  }
  if (layout.mapBytes > limits.maxTableBytes) {
    return Unreadable("VDI block map is larger than the limit of " + std::to_string(limits.maxTableBytes) + " bytes");
  }
  if (layout.mapAt > fileSize || fileSize - layout.mapAt < layout.mapBytes) {
    return Unreadable("VDI block map lies outside the file");
  }
  if (layout.dataAt < layout.mapAt + layout.mapBytes) {
    return Unreadable("VDI block map overlaps its data");
  }
  if (layout.dataAt > fileSize) {
    return Unreadable("VDI data lies outside the file");
  }
  return {};
}

// The block map's entries for the used blocks within the disk, into
// blocks; the failure when it cannot be read or a block lies outside the
// file.
Failure ReadBlockMap(const ByteSource& file, const Layout& layout, std::vector<std::uint32_t>& blocks) {
  std::vector<unsigned char> map(static_cast<std::size_t>(layout.mapBytes));
  if (!map.empty() && !file.ReadAt(layout.mapAt, map.data(), map.size())) {
    return Unreadable("VDI block map cannot be read");
  }
  // Only the blocks within the disk are read; the last need only reach its end.
  const std::uint64_t blockSize = layout.blockSize;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i] = Le32(map.data() + 4 * i);
    if (blocks[i] == kVdiBlockFree || blocks[i] == kVdiBlockZero) continue;
    const std::uint64_t end =
        layout.dataAt + blocks[i] * blockSize + std::min<std::uint64_t>(blockSize, layout.size - i * blockSize);
    if (end > file.Size()) {
      return Unreadable("VDI block " + std::to_string(i) + " lies outside the file");
    }
  }
  return {};
}

// The disk of a VDI whose header is h.
DiskResult OpenDisk(const std::shared_ptr<const ByteSource>& file, const unsigned char* h,
                    const ContainerLimits& limits) {
  Result<Layout> found = ReadGeometry(h);
  if (!found) return found.TakeError();
  Layout& layout = *found;
  if (Failure refused = PlaceBlocks(h, file->Size(), limits, layout)) return refused;
  const std::uint64_t used = layout.size / layout.blockSize + (layout.size % layout.blockSize != 0);
  BudgetShare held;
  if (Failure refused = TakeTableRoom(limits, used * 4, held)) return refused;
  std::vector<std::uint32_t> blocks(static_cast<std::size_t>(used));
  if (Failure refused = ReadBlockMap(*file, layout, blocks)) return refused;
  return Holding(std::make_shared<VdiDisk>(file, std::move(blocks), layout.blockSize, layout.dataAt, layout.size),
                 std::move(held));
}

}  // namespace

bool LooksLikeVdi(const ByteSource& file) {
  unsigned char signature[4];
  return file.Size() >= kSignatureAt + sizeof signature && file.ReadAt(kSignatureAt, signature, sizeof signature) &&
         Le32(signature) == kSignature;
}

Opening OpenVdi(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits) {
  Opening c;
  c.layers = {"VDI"};
  std::vector<unsigned char> header(kHeaderEnd);
  if (file->Size() < header.size() || !file->ReadAt(0, header.data(), header.size())) {
    c.Refuse("VDI header is cut short");
    return c;
  }
  if (Le32(header.data() + kSignatureAt) != kSignature) {
    c.Refuse("VDI signature not found");
    return c;
  }
  const std::uint32_t version = Le32(header.data() + kVersionAt);
  if (version != kVersion11) {
    c.Refuse("VDI version " + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) +
             " is not supported");
    return c;
  }
  const std::uint32_t type = Le32(header.data() + kImageTypeAt);
  if (type != kDynamic && type != kFixed) {
    c.Refuse("VDI of type " + std::to_string(type) + " is not supported");
    return c;
  }
  c.layers.back() = type == kDynamic ? "dynamic VDI" : "fixed VDI";
  SetDisk(c, OpenDisk(file, header.data(), limits));
  return c;
}

}  // namespace quennet
