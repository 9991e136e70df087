// An archive mapped as a drive: its own tree, or the one image it holds
// (or the one its member names) opened as an image is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_source.h"
#include "media/container.h"
#include "media/volume.h"

namespace quennet {

// What the separator between an archive and one of its entries is in a
// drive's mapping: "GAME.ZIP::CD/GAME.CUE".
inline constexpr std::string_view kMemberSeparator = "::";

struct ArchiveOpening {
  // Set when the archive's own tree is the drive.
  std::unique_ptr<Volume> tree;
  // Else set when an image in it is: its bytes (a cue sheet's data track).
  std::shared_ptr<const ByteSource> image;
  // Where a cue sheet's data track begins on its disc, as
  // Container::discAddress says it.
  std::int64_t discAddress = 0;
  // For the drives report, outermost first.
  std::vector<std::string> layers;
  std::string problem;  // when neither is set
  std::int16_t status = 0;
};

// The archive in file (LooksLikeArchive holds). member, when not empty,
// names the entry that is the image ("/" or "\" between folders, any case);
// else the archive is the image it holds when, notes (.txt, .diz, .nfo)
// aside, its only file is a disk or CD image or a container, or a cue
// sheet with the track files it names; else it is its own tree.
ArchiveOpening OpenArchiveDrive(std::shared_ptr<const ByteSource> file, std::string_view member,
                                const ContainerLimits& limits);

}  // namespace quennet
