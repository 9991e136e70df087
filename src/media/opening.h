// What opening a file as one format found: the one result every format's
// open gives, a container's and a floppy image's as a cue sheet's, a disc
// descriptor's or an archive's, and the dispatcher's for a file unwrapped
// from all its layers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/failure.h"
#include "media/volume.h"

namespace quennet {

struct Opening {
  // Why the file cannot be read as the format; nothing failed when it can.
  Failure failure;
  // What it is, for the drives report, outermost first: "dynamic VHD",
  // "CloneCD, track 1 of 3", the kind alone when it is refused.
  std::vector<std::string> layers;
  // An archive's own tree, when that is the drive.
  std::unique_ptr<Volume> tree;
  // Else the bytes it holds: a container's disk, a disc's data track in
  // 2048-byte sectors, the image an archive holds. Its ReadAt is safe from
  // several threads, as every ByteSource's is.
  std::shared_ptr<const ByteSource> image;
  // For a disc's data track after its first track (a CD-Extra disc's
  // second session): where it begins on the disc, -1 when it cannot be
  // told; 0 for every other image.
  std::int64_t discAddress = 0;
  // The file proved not to be of the format after all (a Nero footer left
  // on a disc cut out of its image): the next format is tried.
  bool passed = false;

  // What a format's open gives for a file that is not of the format.
  static Opening Passed() {
    Opening passing;
    passing.passed = true;
    return passing;
  }

  // The innermost layer ("qcow2 version 3"); empty when there is none.
  const std::string& Kind() const {
    static const std::string kNone;
    return layers.empty() ? kNone : layers.back();
  }
  // Sets failure to status and reason, and drops what was found.
  void Refuse(std::string reason, std::int16_t status = kUnknownMedia) {
    failure = {status, std::move(reason)};
    tree.reset();
    image.reset();
  }
};

}  // namespace quennet
