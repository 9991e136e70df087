// The record of one directory search: the entry found last, and the whole
// state of the search, so that any number of searches can be open at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "drives/directory.h"
#include "names/name_pattern.h"

namespace quennet {

struct FindRecord {
  std::uint8_t attribute = 0;
  std::int64_t size = 0;
  std::uint8_t nameLength = 0;
  char name[kDosNameLength] = {};

  std::string_view Name() const { return {name, nameLength}; }

  // The search's own state; dropping the record frees what it holds.
  DirectoryRef directory;
  std::uint32_t next = 0;
  std::uint16_t mask = 0;
  std::int16_t endStatus = kNoMoreFiles;
  NamePattern pattern;
};

}  // namespace quennet
