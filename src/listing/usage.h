// What the program says of itself: the usage text and its version.
#pragma once

#include <string_view>

namespace quennet {

// The first line of every listing, and of the version.
inline constexpr const char* kBanner = "Quennet V2.3, directory tree with sizes, for DOS drives and host folders";

// True for the arguments that ask for help ("/?", "-h", "--help").
bool AsksForHelp(std::string_view argument);
// True for "--version".
bool AsksForVersion(std::string_view argument);

// Write the usage text, or the banner and version, to standard output.
void WriteUsage();
void WriteVersion();

}  // namespace quennet
