// Opens the data track a cue sheet names, from the cue sheet's own folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "drives/image/byte_source.h"
#include "drives/image/file_source.h"

namespace quennet {

// The 2048-byte sectors of the first data track of sheet: its file looked
// up in folder (an open directory) by the name's last part, exactly or
// else ignoring case, and opened beneath folder (resolution says how): a
// symbolic link that leads out of folder is refused, so nothing outside
// it is opened. Returns 0, 157 when sheet names no data track it can read
// or its file is not a regular file or block device, or 161 when the file
// cannot be opened; problem says which, in plain words.
std::int16_t OpenCueTrack(std::string_view sheet, int folder, std::shared_ptr<const ByteSource>& track,
                          std::string& problem, Resolution resolution = Resolution::kKernel);

// Opens the file a cue sheet's FILE line names (its last part): the file,
// or null with problem and status set.
using CueFileOpener = std::function<std::shared_ptr<const ByteSource>(const std::string& name, std::string& problem,
                                                                      std::int16_t& status)>;

// The same, with the track's file opened by open (a cue sheet inside an
// archive finds its files there).
std::int16_t OpenCueTrack(std::string_view sheet, const CueFileOpener& open, std::shared_ptr<const ByteSource>& track,
                          std::string& problem);

}  // namespace quennet
