// High Sierra discs for the tests, made from ISO 9660 ones.
#pragma once

#include <string>
#include <string_view>

namespace quennet::testing {

// The High Sierra disc of the same tree as iso, a plain ISO 9660 disc (its
// primary descriptor at sector 16, the terminator at 17): the descriptors
// in that format's layout, each directory record's flags a byte earlier.
// An exception when iso is not such a disc.
std::string HighSierraOf(std::string iso);

}  // namespace quennet::testing
