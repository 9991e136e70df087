#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quennet {

bool WorkingDirectory(std::string& path) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
  path = cwd;
  return true;
}

bool RealPath(const std::string& path, std::string& real) {
  // realpath's own buffer: PATH_MAX bytes on the stack would be much of
  // what a low stack limit leaves the start of the run.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  real = resolved;
  std::free(resolved);
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderOpens(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsHostSeparator(char c) { return c == '/'; }

bool IsAbsoluteHostPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string HostFolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// One tree from one root: it stands for C:.
HostVolumes TheHostVolumes() { return {{{'C', "/"}}, true}; }

}  // namespace quennet
