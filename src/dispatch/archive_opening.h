// An archive mapped as a drive: its own tree, or the one image it holds
// (or the one its member names) opened as an image is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/format_row.h"
#include "media/byte_source.h"
#include "media/container.h"
#include "media/opening.h"
#include "media/volume.h"

namespace quennet {

// What the separator between an archive and one of its entries is in a
// drive's mapping: "GAME.ZIP::CD/GAME.CUE".
inline constexpr std::string_view kMemberSeparator = "::";

// Whether an archive's file called name is an image, or a container one is
// kept in (a floppy archive's too), by its name: NamesDiskImage's, or an
// extension of one of formats (the format table's rows), in any case.
bool NamesImage(std::string_view name, std::span<const FormatRow> formats);

// The archive in file (LooksLikeArchive holds). member, when not empty,
// names the entry that is the image ("/" or "\" between folders, any case);
// else the archive is the image it holds when, notes (.txt, .diz, .nfo)
// aside, its only file is a disk or CD image or a container (as
// NamesImage tells by formats), or a cue sheet with the track files it
// names; else it is its own tree.
Opening OpenArchiveDrive(std::shared_ptr<const ByteSource> file, std::string_view member, const ContainerLimits& limits,
                         std::span<const FormatRow> formats);

}  // namespace quennet
