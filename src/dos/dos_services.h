// The DOS services the listing calls: arguments, current directories,
// directory searches and free space. Every search sets LastDosStatus.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos_status.h"
#include "dos/find_record.h"

namespace quennet {

// Words on the command line after the program name.
int ArgumentCount();
// The first of them; a host path of a directory on a mapped drive comes as
// that directory's DOS path.
std::string_view FirstArgument();

// "X:\PATH" of drive (0 = current, 1 = A:, ...), without a trailing
// backslash but for the root; the bare root when the drive cannot tell.
std::string CurrentDirectoryOf(std::uint8_t drive);

// Starts a search for pattern with the DOS attribute rule: hidden, system
// and directory entries only when mask holds their bit, the volume label
// only when mask holds 0x08. Leaves the first match in record.
void FindFirstEntry(std::string_view pattern, std::uint16_t mask, FindRecord& record);
// The next match of the search in record; status 18 when there is none.
void FindNextEntry(FindRecord& record);

// Bytes free on drive (0 = current), or -1 for a drive that cannot tell.
std::int64_t DriveFreeBytes(std::uint8_t drive);

}  // namespace quennet
