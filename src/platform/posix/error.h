// errno as the program's platform codes.
#pragma once

#include "platform/error.h"

namespace quennet {

// The code for a POSIX error number.
PlatformError PlatformErrorFromErrno(int error);
// Records errno as this thread's last platform error when result is -1,
// and returns result.
int Checked(int result);

}  // namespace quennet
