// The listing run: what to list, the banner and header, the tree, the
// total and the free space.
#pragma once

#include "util/bounded_text.h"

namespace quennet {

extern PathText TargetPath;
extern BoundedText<10> TargetKind;
extern NameText TopName;

// Takes the target from the command line (the current drive when there is
// none) and checks that it can be listed: TargetPath is then "X:" for a
// drive, else the directory's absolute path, and TopName is the name its
// line shows. A target that cannot be listed ends the run with its
// message, before any output.
void ResolveTarget();

// Runs the listing from the command line to its end; does not return.
[[noreturn]] void ListingRun();

}  // namespace quennet
