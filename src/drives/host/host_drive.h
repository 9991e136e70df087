// A host folder as a DOS drive: directories sorted by host name, host
// names shown as 8.3 names or aliases, symbolic links never followed, and
// the kernel's pseudo-filesystems left out.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drives/drive.h"
#include "drives/host/descriptor_budget.h"
#include "drives/host/host_directory.h"
#include "drives/host/host_directory_reader.h"
#include "drives/host/read_ahead.h"

namespace quennet {

class HostDrive final : public Drive, public ReadAheadDrive, private NameStatus {
 public:
  // rootFolder is the host folder that is the drive's root; a folder that
  // is missing makes a drive that is not ready. Open directories count
  // against budget. Of threads, all but the caller's read ahead, each on a
  // stack of workerStackBytes, and share the status of a large folder's
  // names, statChunkNames at a time; a folder read in worthTime or more
  // counts for more workers (as ReadAhead tells).
  explicit HostDrive(std::string_view rootFolder, DescriptorBudget& budget = DescriptorBudget::Process(),
                     int threads = 1, std::size_t readAheadBytes = kReadAheadBytes,
                     std::size_t workerStackBytes = kWorkerStackBytes, std::size_t statChunkNames = kStatChunkNames,
                     std::chrono::nanoseconds worthTime = ReadAhead::kWorthTime);

  // What folders read ahead and not yet listed may hold.
  static constexpr std::size_t kReadAheadBytes = 4u << 20;
  // A worker's stack: a folder's reading needs a few KiB of it (its
  // scratch is on the heap); the rest is room for the sanitizers' frames.
  static constexpr std::size_t kWorkerStackBytes = 256u << 10;
  // Names whose status one thread tells at a time in a large folder: a
  // millisecond or so of work, against a few lock operations per chunk.
  static constexpr std::size_t kStatChunkNames = 512;

  std::int16_t OpenRoot(DirectoryRef& root) override;
  std::int64_t FreeBytes() override;

  // Reads the subdirectory that parent's entry index names (or takes what
  // a worker read of it).
  std::int16_t OpenSubdirectory(HostDirectory& parent, std::size_t index, DirectoryRef& child);
  // dir is about to be listed.
  void Expect(HostDirectory& dir);
  // Reads parent's subfolder index with reader; stop, when set, ends the
  // reading early. keep as for HostDirectory::OpenInside: the walk's reads
  // pass kForTheWalk, read-ahead's kKeptForTheWalk.
  std::int16_t ReadChild(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
                         HostDirectoryReader& reader, const std::atomic<bool>* stop, int keep) override;
  static constexpr int kForTheWalk = -1;

  // The root folder's real path; empty when the drive is not ready.
  const std::string& RootFolder() const { return root_; }
  DescriptorBudget& Budget() override { return budget_; }

  // The DOS names of the folders from the root down to realPath, a real
  // host path at or below the root, and the listings read on the way (the
  // root first; the last folder's is missing when it cannot be read).
  // False when one of them is not listed.
  bool DosNamesOf(std::string_view realPath, std::vector<std::string>& names, std::vector<DirectoryRef>& listings);

 private:
  friend class HostDirectory;  // a folder reopened makes room as the walk does
  // When fewer than keep + 1 descriptors are left, makes room by closing
  // the shallowest open ancestor of dir (dir itself stays open: its child
  // is opened from it).
  void MakeRoomBelow(HostDirectory& dir, int keep);
  std::int16_t ReadRoot(std::shared_ptr<HostDirectory>& root);
  // The read-ahead, made at the first work for it; null with one thread.
  ReadAhead* Workers();
  // The walk's folders' names: shared with the workers when large.
  bool Stat(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed, const MountTable& mounts,
            const std::atomic<bool>* stop, const std::function<void()>& meanwhile) override;

  std::string root_;
  DescriptorBudget& budget_;
  HostDirectoryReader reader_;  // the services' own
  std::size_t readAheadBytes_;
  std::size_t workerStackBytes_;
  std::size_t statChunkNames_;
  std::chrono::nanoseconds worthTime_;
  int workers_ = 0;  // read-ahead workers that may start
  // Null until there is work for it; last, so that its workers stop before
  // the rest goes.
  std::unique_ptr<ReadAhead> readAhead_;
};

}  // namespace quennet
