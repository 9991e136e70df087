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

}  // namespace quennet::testing
