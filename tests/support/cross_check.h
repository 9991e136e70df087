// The image tests' runs of the program, run again by another build of it
// (the Windows program under an emulator) for windows/crosscheck.sh to
// compare, byte for byte, with what this build gave.
#pragma once

#include "support/child_process.h"

namespace quennet::testing {

// With QUENNET_CROSSCHECK naming a folder, a run that lists a drive mapped
// to an image is run again by that folder's "run" program, with the same
// arguments and the mappings' host paths in the other system's form
// ("/a/b.img" as "Z:\a\b.img"); both outcomes are kept in a folder of
// its "cases", and runs left out (an image that changes while it is
// listed, a symbolic link by it) in its "left-out". Nothing happens
// without QUENNET_CROSSCHECK.
void CrossCheck(const Launch& launch, const Outcome& outcome);

// While one lives, the test changes its images as they are listed (swaps
// one for a FIFO): no run is cross-checked, since what each build lists
// depends on when it looks, and a look at the file may miss the change.
class ImagesChangingMeanwhile {
 public:
  ImagesChangingMeanwhile();
  ~ImagesChangingMeanwhile();
  ImagesChangingMeanwhile(const ImagesChangingMeanwhile&) = delete;
  ImagesChangingMeanwhile& operator=(const ImagesChangingMeanwhile&) = delete;
};

}  // namespace quennet::testing
