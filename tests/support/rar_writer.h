// RAR archives written in the test, entries stored without compression: no
// Debian tool writes RAR. Headers and CRCs as the RAR 4 and RAR 5 format
// descriptions give them.
#pragma once

#include <string>
#include <vector>

namespace quennet::testing {

struct RarItem {
  std::string name;  // "/" between folders (RAR 4 gets "\")
  std::string data;
  bool folder = false;
};

// solid: flagged so in the main header (each entry decompressed after
// the ones before it, though stored).
std::string Rar4Archive(const std::vector<RarItem>& items, bool solid = false);
std::string Rar5Archive(const std::vector<RarItem>& items, bool solid = false);

}  // namespace quennet::testing
