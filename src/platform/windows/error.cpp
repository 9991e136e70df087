#include "platform/windows/error.h"

namespace quennet {
namespace {

thread_local PlatformError last = PlatformError::kNone;

}  // namespace

// A thread's own storage may be reached through TlsGetValue, which clears
// the system's last error: it is kept as the failed call left it.
PlatformError LastPlatformError() {
  const DWORD system = GetLastError();
  const PlatformError error = last;
  SetLastError(system);
  return error;
}

void SetLastPlatformError(PlatformError error) {
  const DWORD system = GetLastError();
  last = error;
  SetLastError(system);
}

PlatformError PlatformErrorFrom(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return PlatformError::kNone;
    // A name that cannot be one is as good as missing.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return PlatformError::kNotFound;
    case ERROR_DIRECTORY: return PlatformError::kNotAFolder;
    case ERROR_TOO_MANY_OPEN_FILES: return PlatformError::kTooManyOpen;
    case ERROR_CANT_RESOLVE_FILENAME: return PlatformError::kLink;
    default: return PlatformError::kOther;
  }
}

}  // namespace quennet
