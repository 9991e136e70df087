// The formats Quennet reads, in one table: each with its name, the role it
// plays when an image is opened, a probe on the file's first bytes and an
// open of one signature. The dispatcher loops over the rows and never
// knows a format by name: the outer roles in OpenImageDrive, the disks
// (containers and floppy images) in OpenDisk.
#pragma once

#include <span>

#include "dispatch/format_row.h"

namespace quennet {

// Every format, its roles in FormatRole's order, except that containers and
// floppy images are tried together, in the table's order: the first whose
// probe holds decides what an ambiguous file is. Rows that share a probe
// (the archive kinds, told apart by their reader) are next to each other.
std::span<const FormatRow> Formats();

// The containers and floppy images of Formats(), in their order.
std::span<const FormatRow> DiskFormats();

}  // namespace quennet
