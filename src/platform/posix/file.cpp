#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/error.h"
#include "platform/posix/reader_choice.h"
#if QUENNET_LINUX_READER && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#if !QUENNET_LINUX_READER
#include "platform/posix/folder_streams.h"
#endif

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace quennet {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Links followed for one name, as the kernel bounds them.
constexpr int kMaxLinks = 40;

bool MayOpen(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode) || S_ISDIR(mode); }

// The working folder by this system's number for it (Linux's and the BSDs'
// is kWorkingFolder's, macOS's another).
constexpr int At(int folder) { return folder == kWorkingFolder ? AT_FDCWD : folder; }

#if QUENNET_LINUX_READER
// openat2 of name beneath folder; -1 with errno ENOSYS where the kernel
// has none, or EPERM where a seccomp filter refuses it.
int KernelOpen(int folder, const char* name, int flags) {
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
    // EAGAIN: a rename elsewhere crossed the lookup of a "..": look again.
    if (fd >= 0 || errno != EAGAIN || tries == 8) return static_cast<int>(fd);
  }
#else
  (void)folder;
  (void)name;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

int KernelBeneath(int folder, const char* name) {
  const Descriptor look(KernelOpen(folder, name, O_PATH | O_CLOEXEC));
  if (look.Get() < 0) return -1;
  struct stat st;
  if (::fstat(look.Get(), &st) != 0) return -1;
  if (!MayOpen(st.st_mode)) {
    errno = ENXIO;
    return -1;
  }
  return KernelOpen(folder, name, kReadFlags);
}
#else
// A folder on the way is opened to look names up in: where the system can,
// for that alone, so that one the user may search but not read is passed.
#if defined(O_SEARCH) && !defined(__linux__)  // musl's O_SEARCH is O_PATH
constexpr int kEnterFlags = O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kEnterFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Opens the last component, which fstatat saw as seen. No flag keeps the
// open from a device put in its place meanwhile, but what was opened is
// refused unless it may be.
int OpenSeen(int at, const char* component, const struct stat& seen) {
  const int fd = ::openat(at, component, kReadFlags | O_NOFOLLOW | (S_ISDIR(seen.st_mode) ? O_DIRECTORY : 0));
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !MayOpen(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}
#endif

// Each component looked at without following it (with O_PATH, or fstatat
// where there is none: neither opens a device); a link's target then
// takes its place, from the folder that holds it.
int WalkBeneath(int folder, std::string_view name) {
  std::vector<Descriptor> entered;  // the folders below folder on the way, deepest last
  std::string rest(name);
  int links = 0;
  for (;;) {
    if (!rest.empty() && rest[0] == '/') {
      errno = EXDEV;
      return -1;
    }
    const std::size_t slash = rest.find('/');
    std::string part = rest.substr(0, slash);
    const std::size_t next = slash == std::string::npos ? slash : rest.find_first_not_of('/', slash);
    rest = next == std::string::npos ? std::string() : rest.substr(next);
    const bool last = rest.empty();
    // What is opened at this step: the component, or the folder reached.
    const char* component = part.c_str();
    if (part == "..") {
      if (entered.empty()) {
        errno = EXDEV;
        return -1;
      }
      entered.pop_back();
      if (!last) continue;
      component = ".";
    } else if (part.empty() || part == ".") {
      if (!last) continue;
      if (part.empty() && name.empty()) {
        errno = ENOENT;
        return -1;
      }
      component = ".";
    }
    const int at = entered.empty() ? folder : entered.back().Get();
#if QUENNET_LINUX_READER
    Descriptor look(::openat(at, component, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (look.Get() < 0 || ::fstat(look.Get(), &st) != 0) return -1;
#else
    struct stat st;
    if (::fstatat(at, component, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
#endif
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      char target[PATH_MAX];
#if QUENNET_LINUX_READER
      const ssize_t n = ::readlinkat(look.Get(), "", target, sizeof target);
#else
      const ssize_t n = ::readlinkat(at, component, target, sizeof target);
#endif
      if (n < 0) return -1;
      if (n == 0 || static_cast<std::size_t>(n) == sizeof target) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
      }
      rest = last ? std::string(target, static_cast<std::size_t>(n))
                  : std::string(target, static_cast<std::size_t>(n)) + "/" + rest;
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
#if QUENNET_LINUX_READER
      entered.push_back(std::move(look));
#else
      // A folder only, and never through a link put in its place meanwhile.
      Descriptor inside(::openat(at, component, kEnterFlags));
      if (inside.Get() < 0) return -1;
      entered.push_back(std::move(inside));
#endif
      continue;
    }
    if (!MayOpen(st.st_mode)) {
      errno = ENXIO;
      return -1;
    }
    // A link put in its place meanwhile is refused, not followed.
#if QUENNET_LINUX_READER
    return ::openat(at, component, kReadFlags | O_NOFOLLOW);
#else
    return OpenSeen(at, component, st);
#endif
  }
}

}  // namespace

Descriptor::~Descriptor() { CloseDescriptor(fd_); }

void CloseDescriptor(int fd) {
#if QUENNET_LINUX_READER
  if (fd >= 0) ::close(fd);
#else
  if (fd >= 0 && !CloseKeptFolderStream(fd)) ::close(fd);
#endif
}

FileKind KindOf(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return FileKind::kOther;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::kImage;
  return S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

bool KindAtPath(const std::string& path, FileKind& kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  kind = S_ISDIR(st.st_mode)                          ? FileKind::kFolder
         : S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? FileKind::kImage
                                                      : FileKind::kOther;
  return true;
}

int OpenForReading(int folder, const char* name) {
  folder = At(folder);
  struct stat st;
  if (::fstatat(folder, name, &st, 0) != 0) return Checked(-1);
  if (!MayOpen(st.st_mode)) {
    errno = ENXIO;
    return Checked(-1);
  }
  return Checked(::openat(folder, name, kReadFlags));
}

int OpenFolder(int folder, const char* name) {
  return Checked(::openat(At(folder), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int OpenSubfolder(int folder, const char* name) {
  return Checked(::openat(At(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool DeviceOf(int fd, std::uint64_t& device) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

std::int64_t AllocatedBytesOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

int OpenBeneath(int folder, std::string_view name, Resolution resolution) {
  folder = At(folder);
#if QUENNET_LINUX_READER
  if (resolution == Resolution::kKernel) {
    const std::string path(name);
    const int fd = KernelBeneath(folder, path.c_str());
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return Checked(fd);
  }
#else
  (void)resolution;  // no kernel here resolves beneath a folder: every name is walked
#endif
  return Checked(WalkBeneath(folder, name));
}

bool FindNameIgnoringCase(int folder, const std::string& name, std::string& found) {
  const int listing = Checked(::openat(At(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    Checked(-1);
    ::close(listing);
    return false;
  }
  bool any = false;
  while (const dirent* e = ::readdir(dir)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      any = true;
      break;
    }
  }
  ::closedir(dir);
  errno = ENOENT;
  if (!any) SetLastPlatformError(PlatformError::kNotFound);
  return any;
}

ImageCheck PrepareImage(int fd, std::uint64_t& size, FileIdentity& identity) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return ImageCheck::kUnreadable;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    // A device's size is where its end lies.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return ImageCheck::kUnreadable;
    size = static_cast<std::uint64_t>(end);
  } else {
    return ImageCheck::kNotAnImage;
  }
  // Opened without waiting; its reads wait for their data.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    return ImageCheck::kUnreadable;
  }
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return ImageCheck::kImage;
}

bool ReadFileAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quennet
