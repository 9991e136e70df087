// The reference walker: the least a single-threaded walk must do. One
// getdents64 pass per folder, d_type to tell folders, one fstatat per file
// relative to the folder's descriptor, openat for subfolders, one large
// output buffer. Prints "count bytes" per folder in pre-order, then the
// total; with --folder-bytes also the sum of the folders' own sizes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

char out[1 << 20];
std::size_t used = 0;
std::int64_t total = 0, folderBytes = 0;
bool wantFolderBytes = false;

void Put(const char* text, std::size_t n) {
  if (used + n > sizeof out) {
    if (::write(1, out, used) != static_cast<ssize_t>(used)) _exit(1);
    used = 0;
  }
  std::memcpy(out + used, text, n);
  used += n;
}

void Walk(int fd) {
  static std::vector<char> buffer(256 * 1024);  // each folder is read whole before its subfolders
  std::string subfolders;                       // NUL-separated names
  std::int64_t count = 0, bytes = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      bool folder = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN || !folder || wantFolderBytes) {
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        folder = S_ISDIR(st.st_mode);
      }
      if (folder) {
        if (wantFolderBytes) folderBytes += st.st_size;
        subfolders.append(name).push_back('\0');
      } else {
        ++count;
        bytes += st.st_size;
      }
    }
  }
  char line[64];
  Put(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(count),
                                                   static_cast<long long>(bytes))));
  total += bytes;
  for (std::size_t at = 0; at < subfolders.size(); at = subfolders.find('\0', at) + 1) {
    const int child = ::openat(fd, subfolders.c_str() + at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    Walk(child);
    ::close(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: refwalk FOLDER [--folder-bytes]\n");
    return 2;
  }
  wantFolderBytes = argc > 2 && std::strcmp(argv[2], "--folder-bytes") == 0;
  const int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  if (wantFolderBytes) {
    struct stat st;
    if (::fstat(fd, &st) == 0) folderBytes += st.st_size;
  }
  Walk(fd);
  char line[96];
  Put(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "total %lld\n", static_cast<long long>(total))));
  if (wantFolderBytes) {
    Put(line, static_cast<std::size_t>(
                  std::snprintf(line, sizeof line, "folders %lld\n", static_cast<long long>(folderBytes))));
  }
  if (::write(1, out, used) != static_cast<ssize_t>(used)) return 1;
  return 0;
}
