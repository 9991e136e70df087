// Folder streams that read a folder's own descriptor, where no copy of it
// could be had (the process at its descriptor limit): such a stream is
// kept until CloseDescriptor closes the descriptor through it.
#pragma once

#include <dirent.h>

namespace quennet {

// The stream kept for fd; nullptr when it has none.
DIR* KeptFolderStream(int fd);
// Keeps stream, which reads its folder's own descriptor, until that is closed.
void KeepFolderStream(DIR* stream);
// Closes fd through its kept stream; false when it has none.
bool CloseKeptFolderStream(int fd);

}  // namespace quennet
