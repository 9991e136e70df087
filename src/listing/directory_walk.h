// The directory walk: one line per directory, parents before children,
// with the count and byte total of each directory's own files.
#pragma once

#include <cstdint>

#include "dos/dos_services.h"
#include "util/bounded_text.h"

namespace quennet {

// The walk's path has room for any tree the host can hold; one text is
// extended and restored level by level instead of copied.
inline constexpr std::size_t kWalkPathCapacity = std::size_t{1} << 20;
using WalkPath = BoundedText<kWalkPathCapacity>;

extern std::int64_t DirBytes;
extern std::int64_t DirFiles;
extern BoundedText<20> CountText;
extern std::int64_t GrandTotal;
// The first failure a search met during the walk, or 0.
extern std::int16_t WalkFailure;
// The walk's start path, for the listing run to fill.
extern WalkPath TreePath;

// The masks of the walk's two passes over a directory: its files, then its
// subdirectories.
inline constexpr std::uint16_t kFileMask = 0x27;          // read-only, hidden, system, archive
inline constexpr std::uint16_t kSubdirectoryMask = 0x16;  // hidden, system, directory

// Starts a search of path + "*.*", telling searched (when given) what the
// directory is; a path with no room left fails as a path that cannot be
// found. path is as it was when it returns.
void SearchAll(WalkPath& path, std::uint16_t mask, FindRecord& record, SearchedDirectory* searched = nullptr);
// A pass ends on 18; any other status is kept in WalkFailure (the first).
void NotePassEnd();

// Lists the directory at path (which ends in a backslash) under name,
// indent spaces in, then every subdirectory below it. path is as it was
// when ListTree returns.
void ListTree(WalkPath& path, NameText name, std::int64_t indent);

}  // namespace quennet
