// A host folder read as a DOS directory: the entries, and for each the
// host name it came from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drives/directory.h"
#include "drives/host/descriptor_budget.h"

namespace quennet {

class HostDrive;

// What an entry keeps of its host file besides what DOS sees.
struct HostEntry {
  std::uint32_t nameOffset = 0;  // into the directory's name store
  std::uint32_t nameLength = 0;  // 0 for "." and ".."
  bool mountPoint = false;       // a folder on another device than this one
  std::int64_t allocated = 0;    // bytes its storage takes on the volume
};

class HostDirectory : public ChainedDirectory<HostDirectory> {
 public:
  HostDirectory(HostDrive& drive, std::string hostName);
  ~HostDirectory() override { CloseFd(); }

  std::int16_t OpenSubdirectory(std::size_t index, DirectoryRef& child) override;
  void Expect() override;
  std::int64_t AllocatedBytes(std::size_t index) const override { return hostEntries[index].allocated; }

  // The host name of entries[index] ("" for "." and "..").
  std::string_view HostNameOf(std::size_t index) const {
    const HostEntry& e = hostEntries[index];
    return {names.data() + e.nameOffset, e.nameLength};
  }
  // Its name in its parent ("" for the root).
  const std::string& HostName() const { return hostName_; }

  // Opens name in this folder (reopening the folder from its nearest open
  // ancestor when it was closed to stay within the budget); -1 on failure.
  // The descriptor returned is counted in the budget. keep < 0 opens for
  // the walk, whatever the count; else each descriptor opened must leave
  // keep free (LastPlatformError() kTooManyOpen when it would not).
  // Safe from several threads: the descriptor is not closed meanwhile.
  int OpenInside(const char* name, int keep);
  // Takes over fd as the directory's descriptor (before others see it),
  // counting it unless it is counted already (as OpenInside's are).
  void Adopt(int fd, bool counted = false);
  // Closes the descriptor, waiting while another thread uses it.
  void CloseFd();
  bool HoldsFd();
  // The descriptor while only its reader knows the directory.
  int Fd() const { return fd_; }

  std::vector<HostEntry> hostEntries;  // one per entry
  std::string names;                   // the entries' host names, each ended by NUL
  std::uint64_t device = 0;

  // Read-ahead, under its lock: the folder's place in the walk's pre-order
  // (entry indices from the listed top), the next entry a worker may take,
  // and what became of each subfolder.
  // Bytes of a folder read ahead, counted against the read-ahead budget
  // until the walk takes the folder or its parent goes.
  struct HeldBytes {
    HeldBytes(std::shared_ptr<std::atomic<std::size_t>> total, std::size_t bytes)
        : total_(std::move(total)), bytes_(bytes) {
      total_->fetch_add(bytes_);
    }
    ~HeldBytes() { total_->fetch_sub(bytes_); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

   private:
    std::shared_ptr<std::atomic<std::size_t>> total_;
    std::size_t bytes_;
  };
  struct Pending {
    std::uint8_t state = 0;  // kUnclaimed, kReading, kReady, kTaken
    std::shared_ptr<HostDirectory> dir;
    std::unique_ptr<HeldBytes> held;
  };
  bool tracked = false;
  std::vector<std::uint32_t> order;
  std::uint32_t nextChild = 0;            // an entry index
  std::vector<std::uint32_t> subfolders;  // the entry indices of its subfolders, in order
  std::vector<Pending> pending;           // one per subfolder
  std::uint32_t ready = 0;                // subfolders read and not yet taken
  std::uint32_t holderAt = 0;             // its place among the read-ahead's holders while ready > 0

 private:
  // Opens this closed folder again from its nearest open ancestor; false
  // (LastPlatformError() set) when it cannot.
  bool Reopen(int keep);
  // Counts one descriptor about to be opened, as OpenInside's keep says.
  bool Count(int keep);

  HostDrive& drive_;
  DescriptorBudget& budget_;  // its own, so that letting go never needs the drive
  std::string hostName_;
  std::mutex fdMutex_;
  int fd_ = -1;
};

}  // namespace quennet
