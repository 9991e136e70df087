// Finding the tools the tests run: on the test's PATH and where Debian puts
// system tools (mkfs.fat, sgdisk and losetup live in /usr/sbin, which is not
// on a normal user's PATH), and the package to install for one that is missing.
#pragma once

#include <string>
#include <string_view>

namespace quennet::testing {

// The test's PATH with /usr/local/sbin, /usr/sbin and /sbin after it, those
// it lacks; /usr/bin:/bin when it has none.
std::string ToolSearchPath();

// The Debian package that installs tool, or empty when none is known.
std::string_view ToolPackage(std::string_view tool);

// What to say when tool is not installed: its name, its package, and how
// to install the tests' packages.
std::string MissingToolMessage(std::string_view tool);

// The file tool names: itself when it holds a '/', else the first
// executable of that name on ToolSearchPath(). Throws
// MissingToolMessage when there is none.
std::string FindTool(const std::string& tool);

}  // namespace quennet::testing
