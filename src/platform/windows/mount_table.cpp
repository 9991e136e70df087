#include "platform/mount_table.h"

namespace quennet {

// Windows keeps no kernel pseudo-filesystem in the tree of a drive.
MountTable::MountTable(const char*) {}

const MountTable& MountTable::Process() {
  static const MountTable* table = new MountTable("");
  return *table;
}

bool MountTable::IsOnPseudoFilesystem(std::uint64_t, int, const char*) const { return false; }

}  // namespace quennet
