// Host paths as the system resolves them.
#pragma once

#include <string>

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

}  // namespace quennet
