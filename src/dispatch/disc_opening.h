// Opens the data track that holds the volume of a disc image kept as a
// descriptor and sectors: a CloneCD control file (its .img beside it), an
// Alcohol descriptor (its .mdf beside it) or a Nero image (one file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/byte_source.h"
#include "media/container.h"
#include "media/file_source.h"

namespace quennet {

struct OpenedDisc {
  bool found = false;                         // file is one of these kinds
  std::int16_t status = 0;                    // 0, or why the track cannot be read: 157 or 161
  std::string layer;                          // "CloneCD, track 1 of 3", or the kind alone when refused
  std::string problem;                        // in plain words, when status is not 0
  std::shared_ptr<const ByteSource> sectors;  // the track's 2048-byte sectors
  std::int64_t discAddress = 0;               // where the track begins on the disc (Container::discAddress)
};

// file, called name (its last part), by its content: the sectors' file
// looked up in folder as a cue sheet's track file is. limits bound what
// the descriptors hold in memory and how far they are followed.
OpenedDisc OpenDiscDescriptor(const std::shared_ptr<const FileSource>& file, std::string_view name, int folder,
                              const ContainerLimits& limits = {}, Resolution resolution = Resolution::kKernel);

}  // namespace quennet
