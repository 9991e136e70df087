// The names a differencing VHD gives its parent by: the paths its parent
// locators hold (as Windows and the Mac wrote them) and the parent's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/failure.h"

namespace quennet {

inline constexpr std::size_t kVhdHeaderBytes = 1024;  // the dynamic header
// The longest locator read: a Windows path of 32,767 UTF-16 units fits.
inline constexpr std::uint32_t kMaxVhdLocatorBytes = 65536;

// The names the dynamic header (the kVhdHeaderBytes at header) gives the
// parent by, in the order to try them: relative Windows paths (W2ru), then
// absolute ones (W2ku), then file URLs (MacX, "Mac "), then the parent's
// name field. Each in UTF-8 with '/' between folders (a URL as its path);
// none empty, none twice. The failure when a locator's data lies outside
// file or is longer than maxLocatorBytes.
Result<std::vector<std::string>> VhdParentNames(const ByteSource& file, const unsigned char* header,
                                                std::uint32_t maxLocatorBytes = kMaxVhdLocatorBytes);

}  // namespace quennet
