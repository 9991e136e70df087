// CloneCD control files (.ccd): the text that tells the tracks of the raw
// 2352-byte sectors kept in the .img file beside it (the .sub file, of
// subcode, is not needed to read them).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/cdrom/disc_track.h"
#include "media/failure.h"

namespace quennet {

// A longer text is no control file: one of a full disc takes a few
// kilobytes.
inline constexpr std::size_t kMaxCcdBytes = 64 * 1024;

// True when text begins (blank lines aside) with the line "[CloneCD]".
bool LooksLikeCcd(std::string_view text);

// The tracks of the control file text, in disc order, from its [Entry n]
// sections (Point 1 to 99, with Session, Control and PLBA) and [TRACK n]
// sections (MODE=). Each track's fileStart is where its sectors begin in
// the .img, which holds the disc's sectors from sector 0 on, without the
// sectors between sessions nor a later session's first pregap. Fails
// with 157 when text is no control file, lists no track or more than
// kMaxDiscTracks, or gives a track an address before the one before it.
Failure ReadCcd(std::string_view text, std::vector<DiscTrack>& tracks);

}  // namespace quennet
