// Opens the data track that holds the volume of a disc image kept as a
// descriptor and sectors: a CloneCD control file (its .img beside it), an
// Alcohol descriptor (its .mdf beside it) or a Nero image (one file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/opening.h"
#include "media/byte_source.h"
#include "media/container.h"
#include "media/file_source.h"

namespace quennet {

// file, called name (its last part), by its content: the sectors' file
// looked up in folder as a cue sheet's track file is. limits bound what
// the descriptors hold in memory and how far they are followed.
Opening OpenDiscDescriptor(const std::shared_ptr<const FileSource>& file, std::string_view name, int folder,
                           const ContainerLimits& limits = {}, Resolution resolution = Resolution::kKernel);

}  // namespace quennet
