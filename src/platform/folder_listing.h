// Reading a host folder: its names in a few large reads, then the status
// of each, links not followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/mount_table.h"

namespace quennet {

// What a name's status tells, in the bits DOS gives its attributes.
inline constexpr std::uint8_t kListedReadOnly = 0x01;  // writable by no one
inline constexpr std::uint8_t kListedHidden = 0x02;
inline constexpr std::uint8_t kListedSystem = 0x04;
inline constexpr std::uint8_t kListedFolder = 0x10;
inline constexpr std::uint8_t kListedFile = 0x20;  // anything but a folder
// A folder on a pseudo-filesystem, which listings leave out.
inline constexpr std::uint8_t kListedLeftOut = 0x40;

// One name of a folder being read, with what its status said.
struct ListedName {
  std::uint32_t offset;  // into the folder's name store
  std::uint32_t length;
  std::int64_t size;       // a file's size in bytes; 0 for a folder
  std::int64_t allocated;  // bytes its storage takes on the volume
  std::uint8_t attribute;  // kListed... bits
  bool listed;             // false once it is known to be gone or left out
  bool mountPoint;         // a folder on another device than the one read
};

enum class FolderRead { kDone, kGone, kFailed };

// Appends the names in the open folder fd but "." and ".." to names, each
// ended by NUL, and a record of each to listed; buffer is scratch for
// reads of buffer.size() bytes. kGone when the folder was removed since it
// was opened; kFailed on another failure or once stop is set.
FolderRead ListFolderNames(int fd, std::vector<char>& buffer, std::string& names, std::vector<ListedName>& listed,
                           const std::atomic<bool>* stop);

// Tells the status of each name of listed (where the listing did not tell
// it already) in the open folder fd, which
// lies on device: a name gone since it was listed is no longer listed, and
// a folder on a pseudo-filesystem (as mounts tells) is marked
// kListedLeftOut alone. false on a failure, or once stop is set.
bool StatFolderNames(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed,
                     const MountTable& mounts, const std::atomic<bool>* stop);

}  // namespace quennet
