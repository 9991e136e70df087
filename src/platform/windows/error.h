// Windows' error codes as the program's platform codes.
#pragma once

#include <windows.h>

#include "platform/error.h"

namespace quennet {

// The code for a Windows error (as GetLastError gives it).
PlatformError PlatformErrorFrom(DWORD error);

}  // namespace quennet
