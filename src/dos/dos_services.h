// The DOS services the listing calls: arguments, current directories,
// directory searches and free space. Every search sets LastDosStatus.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/find_record.h"
#include "drives/dos_status.h"

namespace quennet {

// Status of the last search or probe: 0, or the DOS error code.
extern std::int16_t LastDosStatus;

// Words on the command line after the program name.
int ArgumentCount();
// The first of them, as typed or as the drive mapping replaced it.
std::string_view FirstArgument();
// Gives the first argument a new text: the DOS path of a host path.
void ReplaceFirstArgument(std::string_view argument);

// "X:\PATH" of drive (0 = current, 1 = A:, ...), without a trailing
// backslash but for the root; the bare root when the drive cannot tell.
std::string CurrentDirectoryOf(std::uint8_t drive);
// False when the current directory of drive (0 = current) cannot be found:
// the working directory it stood for was deleted. No relative path of the
// drive can then be searched.
bool CurrentDirectoryKnown(std::uint8_t drive);

// Starts a search for pattern with the DOS attribute rule: hidden, system
// and directory entries only when mask holds their bit, the volume label
// only when mask holds 0x08. Leaves the first match in record.
void FindFirstEntry(std::string_view pattern, std::uint16_t mask, FindRecord& record);
// The next match of the search in record; status 18 when there is none.
void FindNextEntry(FindRecord& record);

// What a search's directory tells besides its entries, as an export asks.
struct SearchedDirectory {
  // 18 when the directory was read to its end; else the failure that cut
  // its reading short, or that kept it from being opened at all.
  std::int16_t endStatus = kNoMoreFiles;
  // Bytes its own entries take on the drive where only it can tell (a FAT
  // directory's chain), else 0.
  std::int64_t ownAllocatedBytes = 0;
};
// FindFirstEntry that also tells, in searched, what the directory is
// before any of its entries is seen.
void FindFirstEntry(std::string_view pattern, std::uint16_t mask, FindRecord& record, SearchedDirectory& searched);
// Bytes the drive allocates to the entry the last successful find left in
// record; 0 when the drive cannot tell.
std::int64_t FoundAllocatedBytes(const FindRecord& record);

// Names looked up in directories so far. A search looks up only those
// below what the drive's open path already holds by the same names, so a
// walk looks up about one per directory, however deep.
std::uint64_t NameLookups();

// Bytes free on drive (0 = current), or -1 for a drive that cannot tell.
std::int64_t DriveFreeBytes(std::uint8_t drive);

}  // namespace quennet
