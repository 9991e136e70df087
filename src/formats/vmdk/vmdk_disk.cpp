#include "formats/vmdk/vmdk_disk.h"

#include <algorithm>
#include <cstring>

#include "formats/deflate/inflate_stream.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::uint32_t kZeroedGrain = 1;
constexpr std::size_t kMarkerBytes = 12;  // the grain's first sector (8 bytes), its compressed size (4)

}  // namespace

VmdkDisk::VmdkDisk(std::shared_ptr<const ByteSource> file, GrainLayout layout, std::vector<std::uint32_t> directory,
                   std::size_t tablesCached, std::size_t grainsCached)
    : file_(std::move(file)),
      layout_(layout),
      directory_(std::move(directory)),
      tables_(tablesCached),
      grains_(grainsCached) {}

bool VmdkDisk::GrainSector(std::uint64_t grain, std::uint32_t& sector) const {
  const std::uint64_t index = grain / layout_.tableEntries;
  if (index >= directory_.size()) return false;
  if (directory_[index] == 0) {
    sector = 0;
    return true;
  }
  std::shared_ptr<const Table> table = tables_.Find(index);
  if (table == nullptr) {
    std::vector<unsigned char> bytes(std::size_t{layout_.tableEntries} * 4);
    if (!file_->ReadAt(std::uint64_t{directory_[index]} * kVmdkSectorBytes, bytes.data(), bytes.size())) return false;
    auto made = std::make_shared<Table>(layout_.tableEntries);
    for (std::size_t i = 0; i < made->size(); ++i) (*made)[i] = Le32(bytes.data() + i * 4);
    tables_.Keep(index, made);
    table = std::move(made);
  }
  sector = (*table)[grain % layout_.tableEntries];
  if (layout_.zeroedGrains && sector == kZeroedGrain) sector = 0;
  return true;
}

std::shared_ptr<const VmdkDisk::Grain> VmdkDisk::InflatedGrain(std::uint64_t grain, std::uint32_t sector) const {
  if (auto kept = grains_.Find(grain)) return kept;
  const std::uint64_t at = std::uint64_t{sector} * kVmdkSectorBytes;
  unsigned char marker[kMarkerBytes];
  if (!file_->ReadAt(at, marker, sizeof marker)) return nullptr;
  const std::uint64_t grainSectors = layout_.grainBytes / kVmdkSectorBytes;
  if (Le64(marker) != grain * grainSectors) return nullptr;  // the table leads to another grain
  auto bytes = std::make_shared<Grain>();
  bytes->reserve(layout_.grainBytes);
  const quennet::Inflated inflated =
      InflateStream(*file_, at + kMarkerBytes, Le32(marker + 8), DeflateWrapping::kZlib, layout_.grainBytes, *bytes);
  // The disk's last grain may hold only the disk's last bytes.
  const std::uint64_t start = grain * layout_.grainBytes;
  const std::uint64_t onDisk = std::min<std::uint64_t>(layout_.grainBytes, layout_.diskBytes - start);
  if (inflated.end != InflateEnd::kEnded || (bytes->size() != onDisk && bytes->size() != layout_.grainBytes)) {
    return nullptr;
  }
  grains_.Keep(grain, bytes);
  return bytes;
}

bool VmdkDisk::ReadGrain(std::uint64_t grain, std::uint32_t within, unsigned char* out, std::size_t size) const {
  std::uint32_t sector = 0;
  if (!GrainSector(grain, sector)) return false;
  if (sector == 0) {
    std::memset(out, 0, size);
    return true;
  }
  if (!layout_.compressed) {
    return file_->ReadAt(std::uint64_t{sector} * kVmdkSectorBytes + within, out, size);
  }
  const std::shared_ptr<const Grain> bytes = InflatedGrain(grain, sector);
  if (bytes == nullptr || within > bytes->size() || bytes->size() - within < size) return false;
  std::memcpy(out, bytes->data() + within, size);
  return true;
}

bool VmdkDisk::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > layout_.diskBytes || layout_.diskBytes - offset < size) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::uint64_t grain = offset / layout_.grainBytes;
    const auto within = static_cast<std::uint32_t>(offset % layout_.grainBytes);
    const std::size_t piece = std::min<std::size_t>(size, layout_.grainBytes - within);
    if (!ReadGrain(grain, within, out, piece)) return false;
    out += piece;
    offset += piece;
    size -= piece;
  }
  return true;
}

}  // namespace quennet
