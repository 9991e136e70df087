// One row of the format table (format_table.h): a format's name, its role,
// its probe and its open, and what every open is given.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "media/byte_source.h"
#include "media/container.h"
#include "media/opening.h"
#include "platform/file.h"

namespace quennet {

// What a format is to an image being opened, in the order the roles are
// tried: a cue sheet stands for its data track, an archive is its own tree
// or the image it holds, a disc descriptor stands for a track of its
// sectors' file, containers and floppy images hold a disk (one inside
// another, as a .gz of a VHD), and the disk is read for its volume.
enum class FormatRole { kCueSheet, kArchive, kDiscDescriptor, kContainer, kFloppyImage, kVolume };

// What any format's open is given.
struct OpeningRequest {
  OpeningRequest(std::shared_ptr<const ByteSource> opened, const ContainerLimits& bounds)
      : file(std::move(opened)), limits(bounds) {}

  std::shared_ptr<const ByteSource> file;
  // The last part of the file's path, empty when unknown: a disc
  // descriptor names its sectors' file after its own.
  std::string_view name;
  // The file's folder (an open directory, or -1), where companion and
  // backing files are looked up first.
  int folder = -1;
  // The archive's entry asked for; empty for its only image.
  std::string_view member;
  // A container's backing files; null for the outer roles.
  BackingFiles* backing = nullptr;
  const ContainerLimits& limits;
  // How a companion file is opened beneath folder.
  Resolution resolution = Resolution::kKernel;
};

struct FormatRow {
  // As the drives report and the docs name it ("qcow2", "ImageDisk").
  std::string_view name;
  FormatRole role;
  // A cheap look at the file's first bytes (a text format reads its small
  // file whole, within its bound); null for a volume, which FindVolume
  // reads itself.
  bool (*probe)(const ByteSource& file) = nullptr;
  // Opens a file the probe took: what it is, or why it cannot be read;
  // Opening::Passed() when it proves not to be of the format after all.
  Opening (*open)(const OpeningRequest& request) = nullptr;
  // Whether quennet --help names it (the virtual machines' disks are left
  // to the manual).
  bool inHelp = false;
  // The names an archive's only file is taken for an image of the format
  // by, in any case (".vhd"); the plain disk and CD image names are
  // NamesDiskImage's (zip_container.h).
  std::span<const std::string_view> extensions = {};
};

}  // namespace quennet
