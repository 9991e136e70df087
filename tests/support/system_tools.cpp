#include "support/system_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quennet::testing {

std::string ToolSearchPath() {
  const char* own = std::getenv("PATH");
  std::string path = own != nullptr && *own != '\0' ? own : "/usr/bin:/bin";
  for (const std::string_view folder : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
    const std::string padded = ":" + path + ":";
    if (padded.find(":" + std::string(folder) + ":") == std::string::npos) path += ":" + std::string(folder);
  }
  return path;
}

std::string_view ToolPackage(std::string_view tool) {
  static constexpr std::pair<std::string_view, std::string_view> kPackages[] = {
      {"mkfs.fat", "dosfstools"},
      {"fsck.fat", "dosfstools"},
      {"mcopy", "mtools"},
      {"mmd", "mtools"},
      {"mdir", "mtools"},
      {"mattrib", "mtools"},
      {"mshowfat", "mtools"},
      {"sgdisk", "gdisk"},
      {"genisoimage", "genisoimage"},
      {"isoinfo", "genisoimage"},
      {"xorriso", "xorriso"},
      {"bchunk", "bchunk"},
      {"qemu-img", "qemu-utils"},
      {"qemu-io", "qemu-utils"},
      {"zip", "zip"},
      {"7z", "p7zip-full"},
      {"7zz", "7zip"},
      {"lha", "jlha-utils"},
      {"xz", "xz-utils"},
      {"bzip2", "bzip2"},
      {"flac", "flac"},
      {"chdman", "mame-tools"},
      {"dsktrans", "libdsk-utils"},
      {"ccd2iso", "ccd2iso"},
      {"mdf2iso", "mdf2iso"},
      {"nrg2iso", "nrg2iso"},
      {"ncdu", "ncdu"},
      {"python3", "python3"},
      {"losetup", "mount"},
      {"mandoc", "mandoc"},
      {"man", "man-db"},
      {"dpkg-deb", "dpkg"},
      {"dpkg-shlibdeps", "dpkg-dev"},
      {"lintian", "lintian"},
      {"file", "file"},
  };
  for (const auto& [name, package] : kPackages) {
    if (name == tool) return package;
  }
  return {};
}

std::string MissingToolMessage(std::string_view tool) {
  const std::string_view package = ToolPackage(tool);
  std::string message = std::string(tool) + " is not installed";
  if (!package.empty()) message += " (Debian package " + std::string(package) + ")";
  return message + ": bash packages/install.sh tests";
}

std::string FindTool(const std::string& tool) {
  if (tool.find('/') != std::string::npos) return tool;
  const std::string path = ToolSearchPath();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(MissingToolMessage(tool));
}

}  // namespace quennet::testing
