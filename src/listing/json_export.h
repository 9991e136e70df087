// The tree below a target in ncdu's JSON export format (major version 1,
// minor 2), written as the walk goes: each directory an array of its own
// object, then its files and its subdirectories, in the listing's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "listing/directory_walk.h"

namespace quennet {

// Appends name as a JSON string, quotes included: '"' and '\' escaped,
// control bytes and 0x7F as \u00XX, bytes from 0x80 as the code page 437
// characters they are, in UTF-8.
void AppendJsonString(std::string_view name, std::string& out);

// Writes the directory at path (which ends in a backslash) and everything
// below it, under name, as one JSON array. attribute is its entry's (for
// the hidden, system and read-only letters) and allocated the bytes its
// entry in the parent says the drive gives it. A failed search is kept in
// WalkFailure and marks its directory with "read_error". path is as it
// was when it returns.
void ExportTree(WalkPath& path, std::string_view name, std::uint8_t attribute, std::int64_t allocated);

// Runs the export of the target on the command line (the listing's first
// argument) to its end; does not return.
[[noreturn]] void ExportRun();

}  // namespace quennet
