// Host paths as the system resolves them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quennet {

// The working directory, absolute; false when it cannot be told (it was
// removed, or its path is too long).
bool WorkingDirectory(std::string& path);
// path with every link, "." and ".." resolved, absolute; false when it
// cannot be resolved.
bool RealPath(const std::string& path, std::string& real);
// True when path is a folder, following links.
bool IsFolder(const std::string& path);
// True when path is a folder that can be opened to be read.
bool FolderOpens(const std::string& path);

// True when c separates the folders of a host path.
bool IsHostSeparator(char c);
// True when path names where it lies without the working directory (a
// path from a root, or from a drive's root).
bool IsAbsoluteHostPath(std::string_view path);
// The folder that holds what path names: "." when path names none, a
// root when it is at a root.
std::string HostFolderOf(std::string_view path);

// The host's own drives: what the run maps when the environment maps no
// letter to stand in for them, or, where the host has drive letters,
// besides what it maps.
struct HostVolume {
  char letter;
  std::string root;  // a real path
};
struct HostVolumes {
  std::vector<HostVolume> volumes;
  bool mappingReplacesThem;  // true: they are mapped only when nothing else is
};
HostVolumes TheHostVolumes();

}  // namespace quennet
