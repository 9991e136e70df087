// Descriptors on Windows: small numbers standing for the handles the
// program holds, so that the layers above see descriptors as they do on
// other systems. A number is looked up without a lock; numbers are given
// out and taken back under one.
#pragma once

#include <windows.h>

namespace quennet {

// Hands out a number for handle, which it then owns; -1 with kTooManyOpen
// (the handle closed) when every number is in use.
int AdoptHandle(HANDLE handle);
// The handle of fd; INVALID_HANDLE_VALUE when fd is none.
HANDLE HandleOf(int fd);
// Closes fd's handle and frees its number.
void CloseHandleOf(int fd);

// How many descriptors the table holds at most.
inline constexpr int kMostDescriptors = 64 * 1024;

}  // namespace quennet
