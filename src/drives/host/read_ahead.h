// Worker threads that read the folders a walk will ask for next: below a
// folder a search lists, its subfolders in the walk's pre-order, the
// earliest first. What they read waits, within a byte budget, until the
// walk takes it; a folder the walk reaches first it reads itself. The
// status of a large folder's names is shared among them, in chunks.
// Workers start, and read ahead, only when there is work for them that
// pays for handing folders over: while the folders read lately took long
// (a slow disk) or held a few names to stat, the first when a folder with
// two subfolders or more is listed and another each time the walk finds
// the folder it wants not yet read; for a large folder's names as many as
// its chunks can use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "drives/host/descriptor_budget.h"
#include "drives/host/host_directory.h"
#include "drives/host/host_directory_reader.h"
#include "platform/worker_thread.h"

namespace quennet {

// What read-ahead needs of the drive it reads for.
class ReadAheadDrive {
 public:
  // Reads parent's subfolder index with reader; stop, when set, ends the
  // reading early. keep as for HostDirectory::OpenInside.
  virtual std::int16_t ReadChild(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
                                 HostDirectoryReader& reader, const std::atomic<bool>* stop, int keep) = 0;
  virtual DescriptorBudget& Budget() = 0;
  // What read-ahead leaves of the budget: the walk's next folder, its
  // parent and the one it is reopened from.
  static constexpr int kKeptForTheWalk = 4;

 protected:
  ~ReadAheadDrive() = default;
};

class ReadAhead final : public NameStatus {
 public:
  // Up to workers threads, each with a stack of stackBytes; folders read
  // but not yet taken hold at most about budgetBytes. A folder of at least
  // twice chunkNames names has their status told chunkNames at a time.
  // A folder is worth a worker when its read took worthTime or more, or
  // it held worthNames names or more.
  ReadAhead(ReadAheadDrive& drive, int workers, std::size_t budgetBytes, std::size_t stackBytes, std::size_t chunkNames,
            std::chrono::nanoseconds worthTime = kWorthTime);
  // Far more than an empty folder's read and a hand-over between threads
  // cost.
  static constexpr std::chrono::nanoseconds kWorthTime{25'000};
  static constexpr std::size_t kWorthNames = 4;
  // How deep the walk's own folders take their place in its order while no
  // worker has started.
  static constexpr std::size_t kOrderedDepth = 64;
  // Stops the workers; each ends within one system call.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // How many workers started so far.
  int Workers();

  // dir is about to be listed: read its subfolders ahead.
  void Track(const std::shared_ptr<HostDirectory>& dir);
  // What became of parent's entry index: true, with the folder, when a
  // worker read it (waiting while one reads it; meanwhile the caller reads
  // folders ahead too, with reader, or tells names' status); false when
  // none has, and then the caller reads it and calls Done with the time
  // its read took. Workers hand over only what they read without a
  // failure.
  bool Take(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
            HostDirectoryReader& reader);
  void Done(HostDirectory& parent, std::size_t index, const std::shared_ptr<HostDirectory>& child,
            std::chrono::nanoseconds took);
  // For a walk whose open failed: holds the workers back, waits while
  // they finish the folders they are reading (whose descriptors they
  // hold), and closes the descriptors of the folders whose subfolders are
  // read ahead (folders the walk has left among them; they open again when
  // needed), so that the walk can try again with every descriptor the
  // read-ahead had. Resume lets the workers go on.
  void Pause();
  void Resume();

  // The status of listed's names: a large folder's in chunks, in order,
  // by the caller and the workers free to help; the same as one thread's.
  bool Stat(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed, const MountTable& mounts,
            const std::atomic<bool>* stop, const std::function<void()>& meanwhile) override;

 private:
  // A large folder's names whose status is being told.
  struct Chunks {
    int fd;
    std::uint64_t device;
    const char* names;
    std::span<ListedName> listed;
    const MountTable& mounts;
    std::size_t count;                 // chunks
    std::atomic<std::size_t> next{0};  // the next chunk not taken
    std::atomic<bool> failed{false};   // one failed, or the run stops: the rest end too
    int helpers = 0;                   // threads other than its reader's in it, under the lock
  };

  void ReleaseDescriptors();
  void Work();
  // Under the lock: whether a folder may be read ahead now (room in the
  // budget, and folders lately worth a worker), and reading the earliest
  // (the lock is let go meanwhile).
  bool CanRead() const;
  void ReadOne(std::unique_lock<std::mutex>& hold, HostDirectoryReader& reader);
  // Under the lock: chunks not yet taken, and telling them (the lock is let
  // go meanwhile).
  Chunks* OpenChunks() const;
  void Help(std::unique_lock<std::mutex>& hold, Chunks& chunks);
  // Tells chunks until none is left or one fails.
  void TellChunks(Chunks& chunks, const std::atomic<bool>* stop);
  // Under the lock: starts one more worker when fewer than want run (the
  // lock is let go meanwhile); false when none started.
  bool StartWorker(std::unique_lock<std::mutex>& hold, int want);
  // Under the lock: wakes a worker when one waits and there is work.
  void WakeOne();
  // Under the lock: counts a folder read in took (child null when it
  // failed) for or against more workers.
  void Judge(const HostDirectory* child, std::chrono::nanoseconds took);
  // Under the lock: makes dir a folder whose subfolders are read ahead;
  // false when it already was one. TrackBelow does so for parent's
  // subfolder index, placing it in the walk's order.
  bool TrackLocked(const std::shared_ptr<HostDirectory>& dir);
  void TrackBelow(const HostDirectory& parent, std::size_t index, const std::shared_ptr<HostDirectory>& child);
  void Push(std::shared_ptr<HostDirectory> dir);
  // Under the lock: takes off the top of the heap the folders whose next
  // subfolder the walk took, putting back those with one left; those with
  // none go to dropped. While no worker reads ahead, the heap stays as
  // small as the walk's own path.
  void Prune(std::vector<std::shared_ptr<HostDirectory>>& dropped);
  static std::size_t BytesOf(const HostDirectory& dir);

  ReadAheadDrive& drive_;
  std::size_t budget_;
  std::size_t stackBytes_;
  std::size_t chunkNames_;
  std::chrono::nanoseconds worthTime_;
  std::mutex mutex_;
  std::condition_variable work_;                         // a folder to read, chunks to tell, or room in the budget
  std::condition_variable ready_;                        // for the walk: a folder read, or chunks to tell
  std::condition_variable settled_;                      // a large folder's helpers left it, or a worker started
  std::vector<std::shared_ptr<HostDirectory>> cursors_;  // a heap: earliest next subfolder on top
  // Folders holding subfolders read and not taken: each such subfolder
  // holds its parent, so at the end they are let go of from here.
  std::vector<std::shared_ptr<HostDirectory>> holders_;
  std::vector<Chunks*> chunks_;  // large folders whose names' status is being told
  // Bytes of folders read and not yet taken; their HeldBytes count them.
  std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<bool> stop_{false};
  // Under the lock:
  int reading_ = 0;            // workers reading a folder
  bool paused_ = false;        // the walk is trying again: no worker starts a folder
  bool walkWaits_ = false;     // the walk waits on ready_
  int idle_ = 0;               // workers waiting for work
  std::size_t unclaimed_ = 0;  // subfolders of tracked folders that no one reads yet
  // Folders read lately worth a worker, less those not, within ±8; workers
  // read ahead while it is above 0, and it starts below so that the first
  // read (which finds the process's memory cold) alone does not count.
  int worth_ = -2;
  int most_;  // workers that may start
  int started_ = 0;
  bool starting_ = false;                               // a worker is starting (outside the lock)
  std::vector<std::unique_ptr<WorkerThread>> threads_;  // most_ slots, started_ filled
};

}  // namespace quennet
