// Free space on the file system that holds a folder.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

// The bytes the run's user may still write on the file system that holds
// folder (INT64_MAX at most); -1 when it cannot be told.
std::int64_t FreeBytesAt(const std::string& folder);

}  // namespace quennet
