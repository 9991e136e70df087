#include "formats/archive/archive_entries.h"

#include <algorithm>
#include <cstring>

namespace quennet {
namespace {

// A chunk's bytes, unless one name needs more: at most this much of the
// last chunk is ever unused.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

}  // namespace

bool ArchiveEntries::Add(std::string_view name, const ArchiveEntry& entry) {
  if (name.size() > UINT32_MAX) return false;
  if (chunks_.empty() || chunkBytes_ - chunkUsed_ < name.size()) {
    chunkBytes_ = std::max(kChunkBytes, name.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunkBytes_));
    chunkUsed_ = 0;
  }
  ArchiveEntry& e = entries_.emplace_back(entry);
  e.nameChunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  e.nameAt = static_cast<std::uint32_t>(chunkUsed_);
  e.nameBytes = static_cast<std::uint32_t>(name.size());
  if (!name.empty()) std::memcpy(chunks_.back().get() + chunkUsed_, name.data(), name.size());
  chunkUsed_ += name.size();
  return true;
}

std::string TooManyEntries(std::uint64_t most) {
  return "archive of more than " + std::to_string(most) + " entries is not supported";
}

}  // namespace quennet
