// What one step of opening an image found: the result the dispatcher's
// steps for cue sheets, disc descriptors and archives give alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/volume.h"

namespace quennet {

struct Opening {
  // The file is of the step's formats (a cue sheet, a disc descriptor; an
  // archive's step is only taken for an archive and leaves it false).
  bool found = false;
  // 0, or why it cannot be read (157 or 161), problem saying so in plain words.
  std::int16_t status = 0;
  std::string problem;
  // For the drives report, outermost first: "CloneCD, track 1 of 3", or
  // the kind alone when refused.
  std::vector<std::string> layers;
  // An archive's own tree, when that is the drive.
  std::unique_ptr<Volume> tree;
  // Else the bytes found: a disc's data track in 2048-byte sectors, or the
  // image an archive holds.
  std::shared_ptr<const ByteSource> image;
  // Where a data track begins on its disc, as Container::discAddress says.
  std::int64_t discAddress = 0;
};

}  // namespace quennet
