// Reads host folders into directories: names in a few large reads, the
// status of each name, byte order of the host names, DOS names.
// The scratch it keeps from one folder to the next makes it one caller's:
// each thread that reads folders has a reader of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "drives/host/host_directory.h"
#include "names/dos_name.h"
#include "platform/folder_listing.h"
#include "platform/mount_table.h"

namespace quennet {

// Tells the status of a folder's names for a reader: the reader's own
// thread alone, or others with it.
class NameStatus {
 public:
  // As StatFolderNames. When others tell them, meanwhile runs on the
  // caller's thread; it may read the names' places, never what the status
  // tells.
  virtual bool Stat(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed,
                    const MountTable& mounts, const std::atomic<bool>* stop,
                    const std::function<void()>& meanwhile) = 0;

 protected:
  ~NameStatus() = default;
};

class HostDirectoryReader {
 public:
  // bufferBytes is the size of one getdents read; mounts tells which
  // mount points to leave out.
  explicit HostDirectoryReader(std::size_t bufferBytes = 256 * 1024, const MountTable& mounts = MountTable::Process())
      : bufferBytes_(bufferBytes), mounts_(mounts) {}

  // Reads dir (whose descriptor is open) whole; returns 0 or the status
  // of the failure. A root has no "." and "..".
  std::int16_t Read(HostDirectory& dir, bool isRoot, const std::atomic<bool>* stop = nullptr) {
    std::int16_t status = ListNames(dir, stop);
    if (status == kDosSuccess) status = StatNames(dir, stop);
    if (status == kDosSuccess) MakeEntries(dir, isRoot);
    return status;
  }

  // The three steps of Read, in order.
  // stop, when set, ends them early (with a failure).
  std::int16_t ListNames(HostDirectory& dir, const std::atomic<bool>* stop = nullptr);
  std::int16_t StatNames(HostDirectory& dir, const std::atomic<bool>* stop = nullptr);
  void MakeEntries(HostDirectory& dir, bool isRoot);

  // From now on StatNames leaves the status of the names to status (null:
  // the reader's thread tells them alone).
  void ShareStatsWith(NameStatus* status) { status_ = status; }

 private:
  struct SortKey {
    std::uint64_t head[2];  // sixteen bytes of the name, big-endian, zero-padded
    std::uint32_t index;    // into scanned_
  };
  void SortByName(SortKey* first, SortKey* last, std::size_t depth, const char* names);
  void AddLeftOut(HostDirectory& dir);
  // Sorts the names (every name, or those kept) and gives them DOS names.
  void OrderNames(const char* names, bool every);

  std::size_t bufferBytes_;
  const MountTable& mounts_;
  NameStatus* status_ = nullptr;
  std::vector<char> buffer_;
  std::vector<ListedName> scanned_;  // the names of the folder being read
  std::vector<SortKey> order_;
  std::vector<std::string_view> sortedNames_;
  std::vector<DosName> dosNames_;
  AliasTable aliases_;
  bool orderedEvery_ = false;  // order_ and dosNames_ hold every name, listed or not
};

}  // namespace quennet
