// Which host reader this build has: the Linux one (getdents64, openat2,
// the mount table, the stack mapping glibc reads), or the portable one of
// macOS and the BSDs, which QUENNET_PORTABLE_POSIX forces on Linux so that
// it is tested there too.
#pragma once

#if defined(__linux__) && !defined(QUENNET_PORTABLE_POSIX)
#define QUENNET_LINUX_READER 1
#else
#define QUENNET_LINUX_READER 0
#endif
