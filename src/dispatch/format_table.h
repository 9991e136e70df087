// The formats Quennet reads, in one table: each with its name, the role it
// plays when an image is opened, and for the ones held as a disk (the
// containers and floppy images), the probe and the open that the
// dispatcher loops over.
#pragma once

#include <span>
#include <string_view>

#include "dispatch/container_opening.h"

namespace quennet {

// What a format is to an image being opened, in the order the roles are
// tried: a cue sheet stands for its data track, an archive is its own tree
// or the image it holds, a disc descriptor stands for a track of its
// sectors' file, containers and floppy images hold a disk (one inside
// another, as a .gz of a VHD), and the disk is read for its volume.
enum class FormatRole { kCueSheet, kArchive, kDiscDescriptor, kContainer, kFloppyImage, kVolume };

struct FormatRow {
  // As the drives report and the docs name it ("qcow2", "ImageDisk").
  std::string_view name;
  FormatRole role;
  // For a container or a floppy image: its probe and its open; the other
  // roles are opened by their own step of the dispatcher.
  ContainerFormat disk = {};
  // Whether quennet --help names it (the virtual machines' disks are left
  // to the manual).
  bool inHelp = false;
};

// Every format, roles in the order above, except that containers and
// floppy images are tried together, in the table's order: the first whose
// probe holds decides what an ambiguous file is.
std::span<const FormatRow> Formats();

}  // namespace quennet
