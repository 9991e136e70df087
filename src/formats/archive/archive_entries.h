// An archive's entries as a compact table: a fixed record each, the names
// in chunks of one arena, so that a million entries take a few dozen bytes
// each and their names, and growing the table never copies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quennet {

// One entry, in the archive's order.
struct ArchiveEntry {
  std::uint64_t size = 0;       // uncompressed
  std::uint32_t nameChunk = 0;  // where the table keeps its name: set by Add
  std::uint32_t nameAt = 0;
  std::uint32_t nameBytes = 0;
  std::uint8_t attributes = 0;  // the DOS attributes a zip made on DOS records
  bool utf8 = false;            // name is UTF-8; else code page 437 bytes
  bool folder = false;
  bool encrypted = false;  // listed by name and size, never read
};

class ArchiveEntries {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ArchiveEntry& operator[](std::size_t i) const { return entries_[i]; }
  // Entry i's path as stored; it stays where it is while the table lives.
  std::string_view Name(std::size_t i) const {
    const ArchiveEntry& e = entries_[i];
    return {chunks_[e.nameChunk].get() + e.nameAt, e.nameBytes};
  }
  // Adds entry, named name; false (nothing added) for a name of 4 GiB or more.
  bool Add(std::string_view name, const ArchiveEntry& entry);

 private:
  std::deque<ArchiveEntry> entries_;  // in blocks: growing moves none
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunkBytes_ = 0;  // of the last chunk
  std::size_t chunkUsed_ = 0;
};

// Why an archive of more than most entries cannot be used.
std::string TooManyEntries(std::uint64_t most);

}  // namespace quennet
