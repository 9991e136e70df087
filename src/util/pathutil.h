// Path utilities: backslashes, drive numbers, the directory probe, the DOS
// error report and path expansion.
#pragma once

#include <cstdint>

#include "util/bounded_text.h"

namespace quennet {

void InitPathUtil();

// p with a backslash after it, unless p is empty or ends in ":" or "\".
// A path of 79 characters comes back unchanged: the backslash does not fit.
PathText AddBackslash(PathText p);
// p without its trailing backslash, unless p is "\" or a root such as C:\.
PathText DropBackslash(PathText p);
// 1 for A:, 3 for C: and so on (8-bit arithmetic); 0 when p names no drive.
std::uint8_t DriveNumberOf(PathText p);
// True when a search of p\*.* (inside the directory p names) succeeds or
// finds nothing; LastDosStatus tells why not.
bool DirectoryExists(PathText p);
// Ends the run with the message for LastDosStatus, after prefix and " - "
// when prefix is not empty; returns when the status is 0 or 18.
void ReportDosError(Text prefix);
// p made absolute against the current directory of its drive, without "."
// and ".." components, in upper case. A result that does not fit a path
// ends the run with "Path not found".
PathText ExpandPath(PathText p);

}  // namespace quennet
