/*
 * Translates errno into platform codes and keeps the latest failure in a per-thread slot that
 * Checked fills.
 */
#include "platform/posix/error.h"

#include <cerrno>

namespace quennet {
namespace {

thread_local PlatformError last = PlatformError::kNone;

}  // namespace

PlatformError LastPlatformError() { return last; }

void SetLastPlatformError(PlatformError error) { last = error; }

PlatformError PlatformErrorFromErrno(int error) {
  switch (error) {
    case 0: return PlatformError::kNone;
    case ENOENT: return PlatformError::kNotFound;
    case ENOTDIR: return PlatformError::kNotAFolder;
    case ELOOP: return PlatformError::kLink;
    // Also set by the opens themselves when they refuse a FIFO, socket or character device.
    case ENXIO: return PlatformError::kNotRegularOrDevice;
    case EXDEV: return PlatformError::kOutsideFolder;
    case EMFILE: return PlatformError::kTooManyOpen;
    default: return PlatformError::kOther;
  }
}

int Checked(int result) {
  // Success leaves the earlier code in place, so it tells something only right after a failure.
  if (result < 0) last = PlatformErrorFromErrno(errno);
  return result;
}

}  // namespace quennet
