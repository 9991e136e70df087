#include "formats/chd/chd_disk.h"

#include <algorithm>
#include <cstring>

#include "formats/chd/chd_codecs.h"
#include "media/crc32.h"

namespace quennet {

ChdDisk::ChdDisk(std::shared_ptr<const ByteSource> file, const ChdHeader& header, std::vector<HunkEntry> entries,
                 std::shared_ptr<const ByteSource> parent, std::size_t cachedHunks, BudgetShare room)
    : file_(std::move(file)),
      header_(header),
      entries_(std::move(entries)),
      parent_(std::move(parent)),
      cache_(cachedHunks),
      room_(std::move(room)) {}

bool ChdDisk::Matches(const unsigned char* data, std::size_t size, std::uint32_t check) const {
  return header_.version == 5 ? Crc16(data, size) == check : Crc32(data, size) == check;
}

bool ChdDisk::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > Size() || Size() - offset < size) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::uint64_t hunk = offset / header_.hunkBytes;
    const auto within = static_cast<std::uint32_t>(offset % header_.hunkBytes);
    if (hunk >= entries_.size()) return false;
    const std::size_t piece = std::min<std::size_t>(size, header_.hunkBytes - within);
    if (!ReadHunk(static_cast<std::uint32_t>(hunk), within, out, piece)) return false;
    out += piece;
    offset += piece;
    size -= piece;
  }
  return true;
}

bool ChdDisk::ReadHunk(std::uint32_t hunk, std::uint32_t within, unsigned char* out, std::size_t size) const {
  // A copy names an earlier hunk, so this ends.
  while (entries_[hunk].kind == HunkEntry::kSelf) hunk = static_cast<std::uint32_t>(entries_[hunk].offset);
  const HunkEntry& entry = entries_[hunk];
  switch (entry.kind) {
    case HunkEntry::kFill:
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(entry.offset >> (56 - 8 * ((within + i) % 8)));
      return true;
    case HunkEntry::kParent: {
      if (!parent_) return false;
      const std::uint64_t at = entry.offset * header_.unitBytes + within;
      return at <= parent_->Size() && parent_->Size() - at >= size && parent_->ReadAt(at, out, size);
    }
    case HunkEntry::kStored:
      // A whole hunk is read straight into out; a part of one through the cache.
      if (size < header_.hunkBytes) break;
      return file_->ReadAt(entry.offset, out, size) && (!entry.checked || Matches(out, size, entry.check));
    default: break;
  }
  const auto data = Decompressed(hunk, entry);
  if (!data) return false;
  std::memcpy(out, data->data() + within, size);
  return true;
}

std::shared_ptr<const ChdDisk::Hunk> ChdDisk::Decompressed(std::uint32_t hunk, const HunkEntry& entry) const {
  if (auto kept = cache_.Find(hunk)) return kept;
  auto data = std::make_shared<Hunk>(header_.hunkBytes);
  if (entry.kind == HunkEntry::kStored) {
    if (!file_->ReadAt(entry.offset, data->data(), data->size())) return nullptr;
  } else {
    std::vector<unsigned char> packed(entry.length);
    if (!file_->ReadAt(entry.offset, packed.data(), packed.size()) ||
        !DecompressHunk(header_.codecs[entry.kind], packed.data(), packed.size(), data->data(), data->size())) {
      return nullptr;
    }
  }
  if (entry.checked && !Matches(data->data(), data->size(), entry.check)) return nullptr;
  cache_.Keep(hunk, data);
  return data;
}

}  // namespace quennet
