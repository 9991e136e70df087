// The listing run: what to list, the banner and header, the tree, the
// total and the free space.
#pragma once

#include "util/bounded_text.h"

namespace quennet {

extern PathText TargetPath;
extern BoundedText<10> TargetKind;
extern NameText TopName;

inline constexpr const char* kBanner =
    "Quennet V2.3, directory tree with sizes, for DOS drives and host folders";

// Runs the listing from the command line to its end; does not return.
[[noreturn]] void ListingRun();

}  // namespace quennet
