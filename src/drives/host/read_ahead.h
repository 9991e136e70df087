// Worker threads that read the folders a walk will ask for next: below a
// folder a search lists, its subfolders in the walk's pre-order, the
// earliest first. What they read waits, within a byte budget, until the
// walk takes it; a folder the walk reaches first it reads itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "drives/host/host_directory.h"
#include "drives/host/host_directory_reader.h"
#include "platform/worker_thread.h"

namespace quennet {

class HostDrive;

class ReadAhead {
 public:
  // workers threads, each with a stack of stackBytes; folders read but not
  // yet taken hold at most about budgetBytes.
  ReadAhead(HostDrive& drive, int workers, std::size_t budgetBytes, std::size_t stackBytes);
  // Stops the workers; each ends within one system call.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // How many workers started.
  int Workers() const { return static_cast<int>(threads_.size()); }

  // dir is about to be listed: read its subfolders ahead.
  void Track(const std::shared_ptr<HostDirectory>& dir);
  // What became of parent's entry index: true, with the folder, when a
  // worker read it (waiting while one reads it; meanwhile the caller reads
  // folders ahead too, with reader); false when none has, and then the
  // caller reads it and calls Done. Workers hand over only what they read
  // without a failure.
  bool Take(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
            HostDirectoryReader& reader);
  void Done(HostDirectory& parent, std::size_t index, const std::shared_ptr<HostDirectory>& child);
  // For a walk whose open failed: holds the workers back, waits while
  // they finish the folders they are reading (whose descriptors they
  // hold), and closes the descriptors of the folders whose subfolders are
  // read ahead (folders the walk has left among them; they open again when
  // needed), so that the walk can try again with every descriptor the
  // read-ahead had. Resume lets the workers go on.
  void Pause();
  void Resume();

 private:
  void ReleaseDescriptors();
  void Work();
  // Under the lock: whether a folder may be read ahead now, and reading the
  // earliest (the lock is let go meanwhile).
  bool CanRead() const;
  void ReadOne(std::unique_lock<std::mutex>& hold, HostDirectoryReader& reader);
  // Under the lock: makes dir a folder whose subfolders are read ahead;
  // false when it already was one. TrackBelow does so for parent's
  // subfolder index, placing it in the walk's order.
  bool TrackLocked(const std::shared_ptr<HostDirectory>& dir);
  void TrackBelow(const HostDirectory& parent, std::size_t index,
                         const std::shared_ptr<HostDirectory>& child);
  void Push(std::shared_ptr<HostDirectory> dir);
  static std::size_t BytesOf(const HostDirectory& dir);

  HostDrive& drive_;
  std::size_t budget_;
  std::mutex mutex_;
  std::condition_variable work_;   // a folder to read, or room in the budget
  std::condition_variable ready_;  // a folder read
  std::vector<std::shared_ptr<HostDirectory>> cursors_;  // a heap: earliest next subfolder on top
  // Bytes of folders read and not yet taken; their HeldBytes count them.
  std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<bool> stop_{false};
  int reading_ = 0;      // workers reading a folder, under the lock
  bool paused_ = false;  // the walk is trying again: no worker starts a folder
  std::vector<std::unique_ptr<WorkerThread>> threads_;
};

}  // namespace quennet
