// Drives from the environment: the mapping from QUENNET_DRIVE_A ... _Z, the
// current drive and directory from the working directory, and host paths
// given as arguments.
#pragma once

#include <string>
#include <string_view>

namespace quennet {

// QUENNET_THREADS: at most this many; by default one per processor, at
// most kDefaultThreadCap.
inline constexpr int kMaxThreads = 64;
inline constexpr int kDefaultThreadCap = 16;

// Maps the drives named by the environment (C: = "/" when none is) and
// makes current the drive whose root holds the working directory.
void SetUpDrivesFromEnvironment();

// The DOS path ("X:\DIR\SUB") of hostPath when it names an existing host
// directory on a mapped host drive; false otherwise.
bool TranslateHostPath(const std::string& hostPath, std::string& dosPath);

// A first argument that is a host path (it holds a "/") of a directory on
// a mapped drive becomes that directory's DOS path.
void TranslateHostPathArgument();

}  // namespace quennet
