// Shared helpers for the tests: temporary folders, captured output, open
// files of given bytes and the environment, alike on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace quennet::testing {

// A folder under the system's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // path/relative, for the helpers below.
  std::string operator/(std::string_view relative) const;
  // Makes a folder (and its parents) at relative.
  void MakeFolder(std::string_view relative) const;
  // Writes a file of size bytes at relative (sparse, so size costs no disk).
  void MakeFile(std::string_view relative, std::int64_t size = 0) const;

 private:
  std::string path_;
};

// A path in the program's form (UTF-8) as the standard library takes it.
std::filesystem::path FsPath(std::string_view utf8);

// A descriptor of the program's own (as the platform opens them) of a file
// holding size bytes of data, for a drive to take over.
int DescriptorWithBytes(const void* data, std::size_t size);

// Sets and clears an environment variable where the program reads them.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// "QUENNET_DRIVE_<letter>=value", for a run's environment.
inline std::string DriveVar(char letter, const std::string& value) {
  return std::string("QUENNET_DRIVE_") + letter + "=" + value;
}

// One entry as a search or a listing returned it.
struct Listed {
  std::string name;
  int attribute;
  std::int64_t size;
  bool operator==(const Listed&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Listed& e) {
  return out << e.name << "/" << e.attribute << "/" << e.size;
}

// Captures what the runtime writes to standard output.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  // What was written since the capture began (or since the last Take).
  std::string Take();

 private:
  std::intptr_t sink_;       // where the output goes
  std::intptr_t saved_ = 0;  // where the output went before
};

}  // namespace quennet::testing
