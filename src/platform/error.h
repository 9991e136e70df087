// Why a platform call failed, in the program's own codes: each system's
// error is translated into them once, where the call is made, so that no
// layer above tests a system's error numbers.
#pragma once

namespace quennet {

// Only the failures a caller tells apart have codes of their own.
enum class PlatformError {
  kNone,
  kNotFound,            // no such name, or a name that cannot be one
  kNotAFolder,          // a part of the path, or the folder asked for, is a file
  kLink,                // a link where none is followed
  kNotRegularOrDevice,  // neither a regular file, a disk nor a folder: never opened
  kOutsideFolder,       // the name leads out of the folder it is opened beneath
  kTooManyOpen,         // no descriptor left for the program
  kOther,               // any other failure (permission, I/O, memory)
};

// The failure of this thread's last platform call that failed (kNone
// when none has), as the call's comment says it is set.
PlatformError LastPlatformError();
// Sets what LastPlatformError returns on this thread: for a layer that
// refuses an open on the platform's behalf (a descriptor budget spent).
void SetLastPlatformError(PlatformError error);

}  // namespace quennet
