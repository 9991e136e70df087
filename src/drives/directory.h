// One directory as a drive kind read it: its entries in directory order.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "drives/dos_status.h"
#include "names/dos_name.h"

namespace quennet {

struct DirEntry {
  std::uint64_t locator = 0;  // the drive kind's own reference to the entry
  std::int64_t size = 0;
  std::uint8_t attribute = 0;
  std::uint8_t nameLength = 0;
  std::uint8_t driveFlags = 0;  // the drive kind's own
  char name[kDosNameLength] = {};

  std::string_view Name() const { return {name, nameLength}; }
  void SetName(std::string_view n);
};

inline void DirEntry::SetName(std::string_view n) {
  nameLength = static_cast<std::uint8_t>(n.size() < kDosNameLength ? n.size() : kDosNameLength);
  for (std::uint8_t i = 0; i < nameLength; ++i) name[i] = n[i];
}

class Directory {
 public:
  virtual ~Directory() = default;

  std::vector<DirEntry> entries;
  // What a search reports after the last entry: 18, or the failure that
  // cut the listing short.
  std::int16_t endStatus = kNoMoreFiles;
};

// Searches and the open path share a listing; the last holder frees it.
using DirectoryRef = std::shared_ptr<Directory>;

}  // namespace quennet
