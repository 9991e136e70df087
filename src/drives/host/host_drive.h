// A host folder as a DOS drive: directories sorted by host name, host
// names shown as 8.3 names or aliases, symbolic links never followed, and
// the kernel's pseudo-filesystems left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "names/dos_name.h"
#include "drives/drive.h"

namespace quennet {

class HostDrive : public Drive {
 public:
  // rootFolder is the host folder that is the drive's root; a folder that
  // is missing makes a drive that is not ready.
  explicit HostDrive(std::string_view rootFolder);

  std::int16_t OpenRoot(DirectoryRef& root) override;
  std::int16_t OpenSubdirectory(const DirectoryRef& parent, const DirEntry& entry,
                                DirectoryRef& child) override;
  std::int64_t FreeBytes() override;

  // The root folder's real path; empty when the drive is not ready.
  const std::string& RootFolder() const { return root_; }
  // The DOS names of the folders from the root down to realPath, a real
  // host path at or below the root, and the listings read on the way (the
  // root first). False when one of them is not listed.
  bool DosNamesOf(std::string_view realPath, std::vector<std::string>& names,
                  std::vector<DirectoryRef>& listings);
  // The host name of entry, one of dir's entries ("" for "." and "..").
  static std::string_view HostNameOf(const Directory& dir, const DirEntry& entry);

 private:
  // One name of the directory being read, with what its status said.
  struct Scanned {
    std::uint32_t offset;  // into the directory's name store
    std::uint32_t length;
    std::int64_t size;
    std::uint8_t attribute;
    bool listed;
    bool mountPoint;  // a folder on another device than this one
  };
  std::int16_t Read(Directory& dir, bool isRoot);
  struct SortKey;
  void SortByName(SortKey* first, SortKey* last, std::size_t depth, const char* names);

  std::string root_;
  // Scratch reused from one directory to the next.
  std::vector<char> buffer_;
  std::vector<Scanned> scanned_;
  struct SortKey {
    std::uint64_t head[2];  // sixteen bytes of the name, big-endian, zero-padded
    std::uint32_t index;    // into scanned_
  };
  std::vector<SortKey> order_;
  std::vector<std::string_view> sortedNames_;
  std::vector<DosName> dosNames_;
  AliasTable aliases_;
};

}  // namespace quennet
