// Unwraps an image file from the containers it is kept in (a virtual
// machine's disk, a compressed image), following backing files.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dispatch/format_table.h"
#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

// The disk in file (the opening's image): file itself when it is in no
// container of formats (rows of the format table, tried in their order), else what the containers (one inside another,
// as a .gz of a VHD) hold, their layers outermost first, the disc address the innermost one's; or why it cannot be read
// (always status 157). folder is the file's own folder (an open directory, or -1), where backing files are looked up
// first; a chain of backing files is at most limits.maxChain images and never comes round to a file already in it.
Opening OpenDisk(std::shared_ptr<const ByteSource> file, int folder, const ContainerLimits& limits = {},
                 std::span<const FormatRow> formats = DiskFormats());

}  // namespace quennet
