// Opens the data track that holds the volume of a disc image kept as a
// descriptor and sectors: a CloneCD control file (its .img beside it), an
// Alcohol descriptor (its .mdf beside it) or a Nero image (one file).
#pragma once

#include "dispatch/format_row.h"
#include "media/byte_source.h"
#include "media/opening.h"

namespace quennet {

// Whether file is a CloneCD control file: text of at most kMaxCcdBytes,
// read whole.
bool LooksLikeCloneCd(const ByteSource& file);

// The disc's data track, its sectors' file looked up beside the file
// (in request.folder, named after request.name) as a cue sheet's track
// file is; request.limits bound how far the track is searched for its
// volume. A Nero footer left on a disc cut out of its image passes.
Opening OpenCloneCd(const OpeningRequest& request);
Opening OpenAlcohol(const OpeningRequest& request);
Opening OpenNero(const OpeningRequest& request);

}  // namespace quennet
