#include "formats/qcow2/qcow2_container.h"

#include <cstring>
#include <string>
#include <vector>

#include "formats/qcow2/qcow2_disk.h"
#include "formats/qcow2/qcow2_header.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

// The L1 entries a disk of header.size bytes needs: one per L2 table,
// each mapping a cluster of 8-byte entries.
std::uint64_t L1EntriesNeeded(const qcow2::Header& header) {
  const std::uint32_t spanBits = 2 * header.clusterBits - 3;
  const std::uint64_t whole = header.size >> spanBits;
  return whole + ((header.size & ((std::uint64_t{1} << spanBits) - 1)) != 0 ? 1 : 0);
}

// The L1 table, its entries as numbers.
Result<std::vector<std::uint64_t>> ReadL1(const ByteSource& file, const qcow2::Header& header,
                                          const ContainerLimits& limits) {
  const std::uint64_t entries = L1EntriesNeeded(header);
  if (entries > header.l1Entries) return Unreadable("qcow2 L1 table is too small for the disk size");
  const std::uint64_t bytes = entries * 8;  // at most 2^49 entries: no overflow
  if (bytes > limits.maxTableBytes) {
    return Unreadable("qcow2 L1 table of " + std::to_string(bytes) + " bytes is over the limit of " +
                      std::to_string(limits.maxTableBytes) + " bytes");
  }
  const std::uint64_t fileSize = file.Size();
  if (header.l1Offset > fileSize || fileSize - header.l1Offset < bytes) {
    return Unreadable("qcow2 L1 table lies outside the file");
  }
  std::vector<std::uint64_t> l1(static_cast<std::size_t>(entries));
  if (!file.ReadAt(header.l1Offset, l1.data(), static_cast<std::size_t>(bytes))) {
    return Unreadable("qcow2 L1 table cannot be read");
  }
  for (std::uint64_t& entry : l1) {
    unsigned char raw[8];
    std::memcpy(raw, &entry, sizeof raw);
    entry = Be64(raw);
  }
  return l1;
}

// The backing disk header names; null when there is none.
DiskResult OpenBacking(const ByteSource& file, const qcow2::Header& header, BackingFiles& backing) {
  if (header.backingNameOffset == 0 || header.backingNameBytes == 0) return std::shared_ptr<const ByteSource>();
  if (header.backingNameBytes > qcow2::kMaxBackingNameBytes) return Unreadable("qcow2 backing file name is too long");
  const std::uint64_t fileSize = file.Size();
  if (header.backingNameOffset > fileSize || fileSize - header.backingNameOffset < header.backingNameBytes) {
    return Unreadable("qcow2 backing file name lies outside the file");
  }
  std::string name(header.backingNameBytes, '\0');
  if (!file.ReadAt(header.backingNameOffset, name.data(), name.size())) {
    return Unreadable("qcow2 backing file name cannot be read");
  }
  DiskResult disk = backing.Open(name);
  if (disk.Ok() && *disk == nullptr) return Unreadable("backing file " + name + " cannot be opened");
  if (!disk.Ok() && disk.Error().reason.empty()) {
    return Unreadable("backing file " + name + " cannot be opened", disk.Error().status);
  }
  return disk;
}

}  // namespace

bool LooksLikeQcow2(const ByteSource& file) {
  unsigned char magic[4];
  return file.Size() >= sizeof magic && file.ReadAt(0, magic, sizeof magic) &&
         std::memcmp(magic, "QFI\xFB", sizeof magic) == 0;
}

Opening OpenQcow2(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits,
                  const qcow2::CacheSizes& caches) {
  Opening result;
  result.layers.emplace_back();
  qcow2::Header header;
  if (Failure refused = qcow2::ReadHeader(*file, header, result.layers.back())) {
    result.failure = std::move(refused);
    return result;
  }
  Result<std::vector<std::uint64_t>> l1 = ReadL1(*file, header, limits);
  if (!l1) {
    result.failure = l1.TakeError();
    return result;
  }
  // Held before the backing file is opened: a chain's tables add up.
  BudgetShare held;
  if (Failure refused = TakeTableRoom(limits, l1->size() * 8, held)) {
    result.failure = std::move(refused);
    return result;
  }
  DiskResult backingDisk = OpenBacking(*file, header, backing);
  if (!backingDisk) {
    result.failure = backingDisk.TakeError();
    return result;
  }
  result.image = Holding(std::make_shared<qcow2::Qcow2Disk>(std::move(file), std::move(*backingDisk), header,
                                                            std::move(*l1), caches, limits.budget),
                         std::move(held));
  return result;
}

}  // namespace quennet
