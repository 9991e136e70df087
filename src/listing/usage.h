// What the program says of itself: the usage text and its version.
#pragma once

#include <string_view>

namespace quennet {

// True for the arguments that ask for help ("/?", "-h", "--help").
bool AsksForHelp(std::string_view argument);
// True for "--version".
bool AsksForVersion(std::string_view argument);

// Write the usage text, or the banner and version, to standard output.
void WriteUsage();
void WriteVersion();

}  // namespace quennet
