#include "drives/host/read_ahead.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

namespace quennet {
namespace {

enum : std::uint8_t { kUnclaimed, kReading, kReady, kTaken };

// True when entry index of dir is a subfolder a worker may read.
bool IsSubfolder(const HostDirectory& dir, std::size_t index) {
  return (dir.entries[index].attribute & kDirectory) && dir.hostEntries[index].nameLength > 0;
}

// What became of dir's entry index when it is a subfolder; null otherwise.
HostDirectory::Pending* PendingOf(HostDirectory& dir, std::size_t index) {
  const auto at = std::lower_bound(dir.subfolders.begin(), dir.subfolders.end(), index);
  if (at == dir.subfolders.end() || *at != index) return nullptr;
  return &dir.pending[static_cast<std::size_t>(at - dir.subfolders.begin())];
}

// The entry index of dir's next unclaimed subfolder from its cursor on, or
// entries.size().
std::size_t NextSubfolder(const HostDirectory& dir) {
  auto at = std::lower_bound(dir.subfolders.begin(), dir.subfolders.end(), dir.nextChild);
  for (; at != dir.subfolders.end(); ++at) {
    if (dir.pending[static_cast<std::size_t>(at - dir.subfolders.begin())].state == kUnclaimed) return *at;
  }
  return dir.entries.size();
}

// a before b in the walk's pre-order: compares the folders' places with
// their next subfolder's index after them.
bool Earlier(const HostDirectory& a, const HostDirectory& b) {
  const std::size_t n = std::min(a.order.size(), b.order.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a.order[i] != b.order[i]) return a.order[i] < b.order[i];
  }
  const std::uint32_t na = a.order.size() == n ? a.nextChild : a.order[n];
  const std::uint32_t nb = b.order.size() == n ? b.nextChild : b.order[n];
  if (na != nb) return na < nb;
  return a.order.size() < b.order.size();
}

// For the heap: the earliest on top.
bool Later(const std::shared_ptr<HostDirectory>& a, const std::shared_ptr<HostDirectory>& b) { return Earlier(*b, *a); }

}  // namespace

ReadAhead::ReadAhead(ReadAheadDrive& drive, int workers, std::size_t budgetBytes, std::size_t stackBytes,
                     std::size_t chunkNames, std::chrono::nanoseconds worthTime)
    : drive_(drive),
      budget_(budgetBytes),
      stackBytes_(stackBytes),
      chunkNames_(std::max<std::size_t>(chunkNames, 1)),
      worthTime_(worthTime),
      most_(std::max(workers, 0)) {
  threads_.resize(static_cast<std::size_t>(most_));
}

ReadAhead::~ReadAhead() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    stop_ = true;
    settled_.wait(hold, [&] { return !starting_; });  // no worker starts from now on
  }
  work_.notify_all();
  ready_.notify_all();
  threads_.clear();
  // Folders still held go with the cursors and the holders, whose
  // subfolders read ahead hold them in turn.
  std::vector<std::shared_ptr<HostDirectory>> cursors = std::move(cursors_);
  for (const std::shared_ptr<HostDirectory>& dir : holders_) {
    for (HostDirectory::Pending& p : dir->pending) {
      p.held.reset();
      p.dir.reset();
    }
  }
  holders_.clear();
}

int ReadAhead::Workers() {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_;
}

bool ReadAhead::StartWorker(std::unique_lock<std::mutex>& hold, int want) {
  if (stop_ || starting_ || started_ >= std::min(want, most_)) return false;
  starting_ = true;  // one at a time: the slot is this one's
  const std::size_t slot = static_cast<std::size_t>(started_);
  hold.unlock();
  std::unique_ptr<WorkerThread> thread;
  try {
    thread = std::make_unique<WorkerThread>(stackBytes_, [this] { Work(); });
  } catch (const std::system_error&) {
    // A thread the system refuses (a limit on processes or on address
    // space) leaves the reading to those that started.
  }
  hold.lock();
  starting_ = false;
  if (thread) {
    threads_[slot] = std::move(thread);
    ++started_;
  } else {
    most_ = started_;
  }
  settled_.notify_all();
  return started_ > static_cast<int>(slot);
}

void ReadAhead::Judge(const HostDirectory* child, std::chrono::nanoseconds took) {
  // "." and ".." are no names to stat.
  const bool worth = took >= worthTime_ || (child && child->entries.size() >= kWorthNames + 2);
  worth_ = std::clamp(worth_ + (worth ? 1 : -1), -8, 8);
}

void ReadAhead::WakeOne() {
  if (idle_ > 0 && (OpenChunks() != nullptr || CanRead())) work_.notify_one();
}

std::size_t ReadAhead::BytesOf(const HostDirectory& dir) {
  return sizeof dir + dir.entries.capacity() * sizeof(DirEntry) + dir.hostEntries.capacity() * sizeof(HostEntry) +
         dir.names.capacity();
}

void ReadAhead::Push(std::shared_ptr<HostDirectory> dir) {
  dir->nextChild = static_cast<std::uint32_t>(NextSubfolder(*dir));
  if (dir->nextChild >= dir->entries.size()) return;
  cursors_.push_back(std::move(dir));
  std::push_heap(cursors_.begin(), cursors_.end(), Later);
}

bool ReadAhead::TrackLocked(const std::shared_ptr<HostDirectory>& dir) {
  if (dir->tracked) return false;
  dir->tracked = true;
  // Only subfolders get a place: a folder of 200,000 files costs nothing here.
  for (std::size_t i = 0; i < dir->entries.size(); ++i) {
    if (IsSubfolder(*dir, i)) dir->subfolders.push_back(static_cast<std::uint32_t>(i));
  }
  dir->pending.resize(dir->subfolders.size());
  unclaimed_ += dir->subfolders.size();
  Push(dir);
  return true;
}

void ReadAhead::TrackBelow(const HostDirectory& parent, std::size_t index,
                           const std::shared_ptr<HostDirectory>& child) {
  if (child->tracked) return;
  child->order = parent.order;
  child->order.push_back(static_cast<std::uint32_t>(index));
  TrackLocked(child);
}

void ReadAhead::Track(const std::shared_ptr<HostDirectory>& dir) {
  // A folder of fewer than two subfolders has none a worker would read
  // before the walk does: while no worker runs, it takes no place in the
  // walk's order (a chain of single folders costs what it costs alone).
  std::size_t subfolders = 0;
  for (std::size_t i = 0; i < dir->entries.size() && subfolders < 2; ++i) subfolders += IsSubfolder(*dir, i);
  std::unique_lock<std::mutex> hold(mutex_);
  if (started_ == 0 && subfolders < 2) return;
  if (!TrackLocked(dir)) return;  // at the top of the listing: its order is empty
  // The walk reads the first subfolder itself: a worker helps only from a
  // second on.
  if (started_ == 0 && unclaimed_ >= 2 && worth_ > 0) StartWorker(hold, 1);
  WakeOne();
}

void ReadAhead::Prune(std::vector<std::shared_ptr<HostDirectory>>& dropped) {
  while (!cursors_.empty()) {
    HostDirectory& top = *cursors_.front();
    if (NextSubfolder(top) == top.nextChild) return;
    std::pop_heap(cursors_.begin(), cursors_.end(), Later);
    std::shared_ptr<HostDirectory> dir = std::move(cursors_.back());
    cursors_.pop_back();
    Push(dir);  // back in its new place when a subfolder is left
    if (dir->nextChild >= dir->entries.size()) dropped.push_back(std::move(dir));
  }
}

bool ReadAhead::Take(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
                     HostDirectoryReader& reader) {
  std::vector<std::shared_ptr<HostDirectory>> dropped;  // let go of after the lock
  std::shared_ptr<HostDirectory> holder;
  std::unique_lock<std::mutex> hold(mutex_);
  HostDirectory::Pending* slot = parent.tracked ? PendingOf(parent, index) : nullptr;
  if (slot == nullptr) return false;
  HostDirectory::Pending& p = *slot;
  // Not read yet: the workers are behind the walk, and one more may help
  // while there is more in sight than those reading.
  if (p.state != kReady && unclaimed_ > static_cast<std::size_t>(started_) + 1 && idle_ == 0 && worth_ > 0) {
    StartWorker(hold, started_ + 1);
  }
  // While a worker reads it, the walk reads the next folder itself.
  while (p.state == kReading && !stop_) {
    if (Chunks* chunks = OpenChunks()) {
      Help(hold, *chunks);
    } else if (CanRead()) {
      ReadOne(hold, reader);
    } else {
      walkWaits_ = true;
      ready_.wait(hold);
      walkWaits_ = false;
    }
  }
  if (p.state == kReady) {
    p.state = kTaken;
    child = std::move(p.dir);
    p.held.reset();
    if (--parent.ready == 0) {
      const std::uint32_t at = parent.holderAt;
      holder = std::move(holders_[at]);
      if (at + 1 < holders_.size()) {
        holders_[at] = std::move(holders_.back());
        holders_[at]->holderAt = at;
      }
      holders_.pop_back();
    }
    WakeOne();  // room in the budget
    return true;
  }
  if (p.state == kUnclaimed) --unclaimed_;
  p.state = kReading;  // the caller's: no worker takes it now
  Prune(dropped);
  return false;
}

void ReadAhead::Done(HostDirectory& parent, std::size_t index, const std::shared_ptr<HostDirectory>& child,
                     std::chrono::nanoseconds took) {
  std::vector<std::shared_ptr<HostDirectory>> dropped;  // let go of after the lock
  std::unique_lock<std::mutex> hold(mutex_);
  Judge(child.get(), took);
  HostDirectory::Pending* slot = parent.tracked ? PendingOf(parent, index) : nullptr;
  if (slot == nullptr) return;
  slot->state = kTaken;
  // Its place in the walk's order costs as much as the folder is deep:
  // without workers, a folder deep down is listed as a top of its own.
  if (child && (started_ > 0 || parent.order.size() < kOrderedDepth)) TrackBelow(parent, index, child);
  if (started_ == 0 && unclaimed_ >= 2 && worth_ > 0) StartWorker(hold, 1);
  Prune(dropped);
  WakeOne();
}

void ReadAhead::ReleaseDescriptors() {
  std::vector<std::shared_ptr<HostDirectory>> folders;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    folders = cursors_;
  }
  // Outside the lock: a close waits while a worker opens in the folder,
  // and the last hold on a folder may go here.
  for (const std::shared_ptr<HostDirectory>& dir : folders) {
    if (dir->HoldsFd()) dir->CloseFd();
  }
}

void ReadAhead::Pause() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    paused_ = true;
    walkWaits_ = true;
    ready_.wait(hold, [&] { return reading_ == 0; });
    walkWaits_ = false;
  }
  ReleaseDescriptors();
}

void ReadAhead::Resume() {
  std::lock_guard<std::mutex> hold(mutex_);
  paused_ = false;
  WakeOne();
}

void ReadAhead::Work() {
  HostDirectoryReader reader;
  reader.ShareStatsWith(this);
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    // What the wait found is what the worker does: a second look at the
    // chunks may find them all taken (their counts move without the lock),
    // and then there may be no folder to read either.
    Chunks* chunks = nullptr;
    ++idle_;
    work_.wait(hold, [&] { return stop_ || (chunks = OpenChunks()) != nullptr || CanRead(); });
    --idle_;
    if (stop_) return;
    if (chunks != nullptr) {
      Help(hold, *chunks);
    } else {
      ReadOne(hold, reader);
    }
  }
}

bool ReadAhead::CanRead() const { return !paused_ && worth_ > 0 && !cursors_.empty() && held_->load() < budget_; }

void ReadAhead::ReadOne(std::unique_lock<std::mutex>& hold, HostDirectoryReader& reader) {
  std::pop_heap(cursors_.begin(), cursors_.end(), Later);
  std::shared_ptr<HostDirectory> parent = std::move(cursors_.back());
  cursors_.pop_back();
  const std::size_t index = NextSubfolder(*parent);
  if (index >= parent->entries.size()) {
    hold.unlock();
    parent.reset();  // may be the last hold on it: let go outside the lock
    hold.lock();
    return;
  }
  PendingOf(*parent, index)->state = kReading;
  --unclaimed_;
  parent->nextChild = static_cast<std::uint32_t>(index + 1);
  Push(parent);
  ++reading_;
  WakeOne();  // the next folder for another worker
  hold.unlock();

  std::shared_ptr<HostDirectory> child;
  std::int16_t status = kDriveNotReady;
  const auto start = std::chrono::steady_clock::now();
  try {
    status = drive_.ReadChild(*parent, index, child, reader, &stop_, ReadAheadDrive::kKeptForTheWalk);
  } catch (const std::bad_alloc&) {
    // A folder too large for the memory left: the walk reads it, and
    // ends the run with its message if it cannot either.
    child.reset();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Descriptors are the walk's first: read ahead, a folder keeps none.
  if (child) child->CloseFd();
  if (drive_.Budget().Open() * 2 > drive_.Budget().Limit()) parent->CloseFd();

  hold.lock();
  --reading_;
  Judge(status == kDosSuccess ? child.get() : nullptr, took);
  HostDirectory::Pending& p = *PendingOf(*parent, index);
  if (status != kDosSuccess || stop_) {
    // The walk reads it itself, so that a failure shows where it would
    // without workers (and a worker short of descriptors fails nothing).
    p.state = kUnclaimed;
    ++unclaimed_;
  } else {
    p.state = kReady;
    p.held = std::make_unique<HostDirectory::HeldBytes>(held_, BytesOf(*child));
    if (parent->ready++ == 0) {
      parent->holderAt = static_cast<std::uint32_t>(holders_.size());
      holders_.push_back(parent);
    }
    TrackBelow(*parent, index, child);
    p.dir = std::move(child);
  }
  if (walkWaits_) ready_.notify_one();
  // What is let go of here may be a folder's last hold: not under the lock.
  hold.unlock();
  child.reset();
  parent.reset();
  hold.lock();
}

ReadAhead::Chunks* ReadAhead::OpenChunks() const {
  for (Chunks* c : chunks_) {
    if (c->next.load(std::memory_order_relaxed) < c->count && !c->failed.load(std::memory_order_relaxed)) {
      return c;
    }
  }
  return nullptr;
}

void ReadAhead::TellChunks(Chunks& chunks, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed) || (stop && stop->load(std::memory_order_relaxed))) {
      chunks.failed = true;
    }
    if (chunks.failed.load(std::memory_order_relaxed)) return;
    const std::size_t at = chunks.next.fetch_add(1, std::memory_order_relaxed);
    if (at >= chunks.count) return;
    const std::size_t first = at * chunkNames_;
    const std::span<ListedName> part =
        chunks.listed.subspan(first, std::min(chunkNames_, chunks.listed.size() - first));
    // Within a chunk the others' failure ends it too.
    if (!StatFolderNames(chunks.fd, chunks.device, chunks.names, part, chunks.mounts, &chunks.failed)) {
      chunks.failed = true;
      return;
    }
  }
}

void ReadAhead::Help(std::unique_lock<std::mutex>& hold, Chunks& chunks) {
  ++chunks.helpers;
  WakeOne();  // more chunks for another worker
  hold.unlock();
  TellChunks(chunks, nullptr);
  hold.lock();
  if (--chunks.helpers == 0) settled_.notify_all();
}

bool ReadAhead::Stat(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed,
                     const MountTable& mounts, const std::atomic<bool>* stop, const std::function<void()>& meanwhile) {
  if (listed.size() < 2 * chunkNames_) return StatFolderNames(fd, device, names, listed, mounts, stop);
  Chunks chunks{fd, device, names, listed, mounts, (listed.size() + chunkNames_ - 1) / chunkNames_};
  bool helped;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    chunks_.push_back(&chunks);
    // As many workers as the chunks can use besides the caller's thread.
    const int want = static_cast<int>(std::min<std::size_t>(chunks.count - 1, static_cast<std::size_t>(most_)));
    while (chunks.next.load(std::memory_order_relaxed) < chunks.count && StartWorker(hold, want)) {
    }
    WakeOne();
    if (walkWaits_) ready_.notify_one();
    helped = started_ > 0;
  }
  // Workers tell the first chunks meanwhile; whatever becomes of it, the
  // chunks are told and their helpers gone before the caller goes on.
  std::exception_ptr failure;
  if (helped) {
    try {
      meanwhile();
    } catch (...) {
      failure = std::current_exception();
      chunks.failed = true;
    }
  }
  TellChunks(chunks, stop);
  {
    std::unique_lock<std::mutex> hold(mutex_);
    chunks_.erase(std::find(chunks_.begin(), chunks_.end(), &chunks));
    settled_.wait(hold, [&] { return chunks.helpers == 0; });
  }
  if (failure) std::rethrow_exception(failure);
  return !chunks.failed.load(std::memory_order_relaxed);
}

}  // namespace quennet
