// Unwraps an image file from the containers it is kept in (a virtual
// machine's disk, a compressed image), following backing files.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

// One container kind: a cheap look at a file's bytes, and its reader.
struct ContainerFormat {
  bool (*looks)(const ByteSource& file);
  Container (*open)(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits);
};

// The containers and floppy images of Formats() (format_table.h), in the
// order they are tried.
std::span<const ContainerFormat> KnownContainers();

struct OpenedDisk {
  std::shared_ptr<const ByteSource> disk;  // null when it cannot be read
  std::vector<std::string> kinds;          // the containers it was in, outermost first
  std::string problem;                     // why not, in plain words; empty when disk is set
  std::int64_t discAddress = 0;            // the innermost container's (Container::discAddress)
};

// The disk in file: file itself when it is in no container of formats,
// else what the containers (one inside another, as a .gz of a VHD) hold.
// folder is the file's own folder (an open directory, or -1), where backing
// files are looked up first; a chain of backing files is at most
// limits.maxChain images and never comes round to a file already in it.
OpenedDisk OpenDisk(std::shared_ptr<const ByteSource> file, int folder, const ContainerLimits& limits = {},
                    std::span<const ContainerFormat> formats = KnownContainers());

}  // namespace quennet
