// Opens the data track a cue sheet names, from the cue sheet's own folder,
// and the files other disc descriptors (CloneCD, Alcohol) keep beside
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/format_row.h"
#include "media/byte_source.h"
#include "media/failure.h"
#include "media/file_source.h"
#include "media/opening.h"

namespace quennet {

// name in folder (an open directory), else the one entry whose name
// differs from it only in case (sheets made on DOS and Windows name files
// in any case), opened beneath folder as resolution says: a symbolic link
// that leads out of folder is refused. Returns the file, or fails (in
// words of what, "the cue sheet's track file", beside whose, "the cue
// sheet's") with 157 when it is not a regular file or block device, 161
// when it cannot be opened or lies outside folder.
Result<std::shared_ptr<const ByteSource>> OpenCompanion(int folder, std::string_view name, std::string_view what,
                                                        std::string_view whose,
                                                        Resolution resolution = Resolution::kKernel);

// The 2048-byte sectors of the data track of sheet that holds the disc's
// volume (as ReadCueSheet picks it): its file looked up in folder by the
// name's last part, as OpenCompanion does. Fails with 157 when sheet
// names no data track it can read or its file is not a regular file or
// block device, or 161 when the file cannot be opened; the reason says
// which, in plain words. discAddress, when given, is set to
// where the track begins on the disc: as its raw sectors' headers say,
// else as the sheet's sessions, pregaps and earlier BINARY files add up
// to, else as the volume on it shows (its root looked for in at most
// maxSearchSectors of the track); -1 when none tells.
Result<std::shared_ptr<const ByteSource>> OpenCueTrack(std::string_view sheet, int folder,
                                                       Resolution resolution = Resolution::kKernel,
                                                       std::int64_t* discAddress = nullptr,
                                                       std::uint32_t maxSearchSectors = 1024);

// Opens the file a cue sheet's FILE line names (its last part): the file,
// or why it cannot be had.
using CueFileOpener = std::function<Result<std::shared_ptr<const ByteSource>>(const std::string& name)>;

// The same, with the sheet's files opened by open (a cue sheet inside an
// archive finds its files there).
Result<std::shared_ptr<const ByteSource>> OpenCueTrack(std::string_view sheet, const CueFileOpener& open,
                                                       std::int64_t* discAddress = nullptr,
                                                       std::uint32_t maxSearchSectors = 1024);

// Sets text to the whole of file, when it is at most maxBytes and can be
// read; false else.
bool ReadSmallText(const ByteSource& file, std::size_t maxBytes, std::string& text);

// Whether file is a cue sheet: text of at most kMaxCueSheetBytes, read
// whole.
bool LooksLikeCueSheetFile(const ByteSource& file);

// The data track the cue sheet request.file names, its files looked up in
// request.folder as OpenCueTrack does.
Opening OpenCueSheet(const OpeningRequest& request);

}  // namespace quennet
