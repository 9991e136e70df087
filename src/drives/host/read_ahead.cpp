#include "drives/host/read_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "drives/host/host_drive.h"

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
bool Later(const std::shared_ptr<HostDirectory>& a, const std::shared_ptr<HostDirectory>& b) {
  return Earlier(*b, *a);
}

}  // namespace

ReadAhead::ReadAhead(HostDrive& drive, int workers, std::size_t budgetBytes, std::size_t stackBytes)
    : drive_(drive), budget_(budgetBytes) {
  // Those that start read ahead: a thread the system refuses (a limit on
  // processes or on address space) leaves the reading to the others.
  try {
    for (int i = 0; i < workers; ++i) threads_.push_back(std::make_unique<WorkerThread>(stackBytes, [this] { Work(); }));
  } catch (const std::system_error&) {
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  ready_.notify_all();
  threads_.clear();
  // Folders still held go with the cursors, outside the lock.
  std::vector<std::shared_ptr<HostDirectory>> cursors = std::move(cursors_);
}

std::size_t ReadAhead::BytesOf(const HostDirectory& dir) {
  return sizeof dir + dir.entries.capacity() * sizeof(DirEntry) +
         dir.hostEntries.capacity() * sizeof(HostEntry) + dir.names.capacity();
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
  bool added;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    added = TrackLocked(dir);  // at the top of the listing: its order is empty
  }
  if (added) work_.notify_all();
}

bool ReadAhead::Take(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
                     HostDirectoryReader& reader) {
  std::unique_lock<std::mutex> hold(mutex_);
  HostDirectory::Pending* slot = parent.tracked ? PendingOf(parent, index) : nullptr;
  if (slot == nullptr) return false;
  HostDirectory::Pending& p = *slot;
  // While a worker reads it, the walk reads the next folder itself.
  while (p.state == kReading && !stop_) {
    if (CanRead()) {
      ReadOne(hold, reader);
    } else {
      ready_.wait(hold);
    }
  }
  if (p.state == kReady) {
    p.state = kTaken;
    child = std::move(p.dir);
    p.held.reset();
    hold.unlock();
    work_.notify_all();
    return true;
  }
  p.state = kReading;  // the caller's: no worker takes it now
  return false;
}

void ReadAhead::Done(HostDirectory& parent, std::size_t index, const std::shared_ptr<HostDirectory>& child) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    HostDirectory::Pending* slot = parent.tracked ? PendingOf(parent, index) : nullptr;
    if (slot == nullptr) return;
    slot->state = kTaken;
    if (child) TrackBelow(parent, index, child);
  }
  work_.notify_all();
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
    ready_.wait(hold, [&] { return reading_ == 0; });
  }
  ReleaseDescriptors();
}

void ReadAhead::Resume() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    paused_ = false;
  }
  work_.notify_all();
}

void ReadAhead::Work() {
  HostDirectoryReader reader;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    work_.wait(hold, [&] { return stop_ || CanRead(); });
    if (stop_) return;
    ReadOne(hold, reader);
  }
}

bool ReadAhead::CanRead() const { return !paused_ && !cursors_.empty() && held_->load() < budget_; }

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
  parent->nextChild = static_cast<std::uint32_t>(index + 1);
  Push(parent);
  ++reading_;
  hold.unlock();

  std::shared_ptr<HostDirectory> child;
  std::int16_t status = kDriveNotReady;
  try {
    status = drive_.ReadChild(*parent, index, child, reader, &stop_, HostDrive::kKeptForTheWalk);
  } catch (const std::bad_alloc&) {
    // A folder too large for the memory left: the walk reads it, and
    // ends the run with its message if it cannot either.
    child.reset();
  }
  // Descriptors are the walk's first: read ahead, a folder keeps none.
  if (child) child->CloseFd();
  if (drive_.Budget().Open() * 2 > drive_.Budget().Limit()) parent->CloseFd();

  hold.lock();
  --reading_;
  HostDirectory::Pending& p = *PendingOf(*parent, index);
  if (status != kDosSuccess || stop_) {
    // The walk reads it itself, so that a failure shows where it would
    // without workers (and a worker short of descriptors fails nothing).
    p.state = kUnclaimed;
  } else {
    p.state = kReady;
    p.held = std::make_unique<HostDirectory::HeldBytes>(held_, BytesOf(*child));
    TrackBelow(*parent, index, child);
    p.dir = std::move(child);
  }
  ready_.notify_all();
  // What is let go of here may be a folder's last hold: not under the lock.
  hold.unlock();
  child.reset();
  parent.reset();
  hold.lock();
}

}  // namespace quennet
