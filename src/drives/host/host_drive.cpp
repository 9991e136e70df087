#include "drives/host/host_drive.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/free_space.h"
#include "platform/paths.h"

namespace quennet {

HostDirectory::HostDirectory(HostDrive& drive, std::string hostName)
    : drive_(drive), budget_(drive.Budget()), hostName_(std::move(hostName)) {}

bool HostDirectory::Count(int keep) {
  if (keep < 0) {
    budget_.Opened();
    return true;
  }
  if (budget_.TryOpened(keep)) return true;
  SetLastPlatformError(PlatformError::kTooManyOpen);
  return false;
}

int HostDirectory::OpenInside(const char* name, int keep) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(fdMutex_);
      if (fd_ < 0 && !parent) {  // the root opens by its path
        if (!Count(keep)) return -1;
        fd_ = OpenFolder(kWorkingFolder, drive_.RootFolder().c_str());
        if (fd_ < 0) {
          budget_.Closed();
          if (LastPlatformError() != PlatformError::kTooManyOpen || keep < 0) {
            SetLastPlatformError(PlatformError::kNotFound);
          }
          return -1;
        }
      }
      if (fd_ >= 0) {
        if (!Count(keep)) return -1;
        const int inside = OpenSubfolder(fd_, name);
        if (inside < 0) budget_.Closed();
        return inside;
      }
    }
    // Closed to stay within the budget: open it again, then look again
    // (another thread may have closed it meanwhile).
    if (!Reopen(keep)) {
      // A folder that cannot be reopened is not found; read ahead, a
      // descriptor short is only that.
      if (keep < 0 || LastPlatformError() != PlatformError::kTooManyOpen)
        SetLastPlatformError(PlatformError::kNotFound);
      return -1;
    }
  }
}

bool HostDirectory::Reopen(int keep) {
  // The closed folders from this one up to the nearest open one (or the
  // root), opened again from the top down one at a time, with no lock
  // held across levels: a chain closed far up costs no stack, and when
  // descriptors are short each level lets go of the shallowest above it.
  std::vector<HostDirectory*> closed;
  for (HostDirectory* d = this; d->parent && !d->HoldsFd(); d = d->parent.get()) closed.push_back(d);
  for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
    HostDirectory& level = **it;
    const int fd = level.parent->OpenInside(level.hostName_.c_str(), keep);
    if (fd < 0) return false;
    {
      std::lock_guard<std::mutex> hold(level.fdMutex_);
      if (level.fd_ < 0) {
        level.fd_ = fd;
      } else {  // opened by another thread meanwhile
        CloseDescriptor(fd);
        budget_.Closed();
      }
    }
    // Short of descriptors, what lies above was needed only to get here.
    drive_.MakeRoomBelow(level, keep < 0 ? 0 : keep);
  }
  return true;
}

void HostDirectory::Adopt(int fd, bool counted) {
  if (fd_ >= 0) {
    CloseDescriptor(fd_);
    budget_.Closed();
  }
  fd_ = fd;
  if (!counted) budget_.Opened();
}

void HostDirectory::CloseFd() {
  std::lock_guard<std::mutex> hold(fdMutex_);
  if (fd_ >= 0) {
    CloseDescriptor(fd_);
    fd_ = -1;
    budget_.Closed();
  }
}

bool HostDirectory::HoldsFd() {
  std::lock_guard<std::mutex> hold(fdMutex_);
  return fd_ >= 0;
}

void HostDirectory::Expect() { drive_.Expect(*this); }

std::int16_t HostDirectory::OpenSubdirectory(std::size_t index, DirectoryRef& child) {
  return drive_.OpenSubdirectory(*this, index, child);
}

HostDrive::HostDrive(std::string_view rootFolder, DescriptorBudget& budget, int threads, std::size_t readAheadBytes,
                     std::size_t workerStackBytes, std::size_t statChunkNames, std::chrono::nanoseconds worthTime)
    : budget_(budget),
      readAheadBytes_(readAheadBytes),
      workerStackBytes_(workerStackBytes),
      statChunkNames_(statChunkNames),
      worthTime_(worthTime) {
  const std::string folder(rootFolder);
  if (std::string real; RealPath(folder, real) && IsFolder(real)) root_ = std::move(real);
  // Each worker holds up to two descriptors at once; a low limit leaves
  // them to the walk.
  if (!root_.empty()) workers_ = std::max(0, std::min(threads - 1, (budget_.Limit() - 4) / 2));
  if (workers_ > 0) reader_.ShareStatsWith(this);
}

ReadAhead* HostDrive::Workers() {
  // Made by the first listing or large folder: a drive the run never
  // lists (a host with many volumes has many) starts no thread.
  if (!readAhead_ && workers_ > 0) {
    readAhead_ =
        std::make_unique<ReadAhead>(*this, workers_, readAheadBytes_, workerStackBytes_, statChunkNames_, worthTime_);
  }
  return readAhead_.get();
}

bool HostDrive::Stat(int fd, std::uint64_t device, const char* names, std::span<ListedName> listed,
                     const MountTable& mounts, const std::atomic<bool>* stop, const std::function<void()>& meanwhile) {
  if (listed.size() >= 2 * statChunkNames_) {
    return Workers()->Stat(fd, device, names, listed, mounts, stop, meanwhile);
  }
  return StatFolderNames(fd, device, names, listed, mounts, stop);
}

void HostDrive::MakeRoomBelow(HostDirectory& dir, int keep) {
  if (!budget_.Short(keep)) return;
  HostDirectory* top = nullptr;
  for (HostDirectory* d = dir.parent.get(); d != nullptr; d = d->parent.get()) {
    if (d->HoldsFd()) top = d;
  }
  if (top) top->CloseFd();
}

void HostDrive::Expect(HostDirectory& dir) {
  if (ReadAhead* workers = Workers()) workers->Track(dir.shared_from_this());
}

std::int16_t HostDrive::OpenRoot(DirectoryRef& root) {
  std::shared_ptr<HostDirectory> dir;
  const std::int16_t status = ReadRoot(dir);
  if (status == kDosSuccess) root = std::move(dir);
  return status;
}

std::int16_t HostDrive::OpenSubdirectory(HostDirectory& parent, std::size_t index, DirectoryRef& child) {
  std::shared_ptr<HostDirectory> dir;
  std::int16_t status = kDosSuccess;
  if (!readAhead_ || !readAhead_->Take(parent, index, dir, reader_)) {
    const auto start = std::chrono::steady_clock::now();
    status = ReadChild(parent, index, dir, reader_, nullptr, kForTheWalk);
    if (readAhead_) {
      readAhead_->Done(parent, index, status == kDosSuccess ? dir : nullptr, std::chrono::steady_clock::now() - start);
    }
  }
  if (status == kDosSuccess) child = std::move(dir);
  return status;
}

std::int16_t HostDrive::ReadRoot(std::shared_ptr<HostDirectory>& root) {
  if (root_.empty()) return kDriveNotReady;
  auto dir = std::make_shared<HostDirectory>(*this, std::string());
  const int fd = OpenFolder(kWorkingFolder, root_.c_str());
  if (fd < 0) return kDriveNotReady;
  dir->Adopt(fd);
  if (!DeviceOf(fd, dir->device)) return kDriveNotReady;
  // The root is no entry of a folder listed: its own bytes come from it.
  dir->ownAllocatedBytes = AllocatedBytesOf(fd);
  const std::int16_t status = reader_.Read(*dir, true, nullptr);
  if (status != kDosSuccess) return status;
  root = std::move(dir);
  return kDosSuccess;
}

std::int16_t HostDrive::ReadChild(HostDirectory& parent, std::size_t index, std::shared_ptr<HostDirectory>& child,
                                  HostDirectoryReader& reader, const std::atomic<bool>* stop, int keep) {
  if (index >= parent.hostEntries.size()) return kPathNotFound;
  const std::string_view name = parent.HostNameOf(index);
  if (name.empty()) return kPathNotFound;  // "." and ".." are reached by name, never opened
  MakeRoomBelow(parent, keep < 0 ? 0 : keep);
  auto dir = std::make_shared<HostDirectory>(*this, std::string(name));
  int fd = parent.OpenInside(dir->HostName().c_str(), keep);
  // Workers reading ahead, and folders the walk has left that the
  // read-ahead still holds, may have the descriptors the walk needs: it
  // waits for the workers, takes those back and tries again before it
  // fails.
  if (fd < 0 && keep < 0 && readAhead_) {
    readAhead_->Pause();
    fd = parent.OpenInside(dir->HostName().c_str(), keep);
    readAhead_->Resume();
  }
  if (fd < 0) {
    const PlatformError error = LastPlatformError();
    return error == PlatformError::kNotFound || error == PlatformError::kNotAFolder || error == PlatformError::kLink
               ? kPathNotFound
               : kAccessDenied;
  }
  dir->Adopt(fd, true);
  // Below a mount point the device changes; elsewhere it is the parent's.
  dir->device = parent.device;
  if (parent.hostEntries[index].mountPoint) {
    if (!DeviceOf(fd, dir->device)) return kAccessDenied;
  }
  dir->parent = parent.shared_from_this();
  const std::int16_t status = reader.Read(*dir, false, stop);
  if (status != kDosSuccess) return status;
  child = std::move(dir);
  return kDosSuccess;
}

std::int64_t HostDrive::FreeBytes() { return root_.empty() ? -1 : FreeBytesAt(root_); }

bool HostDrive::DosNamesOf(std::string_view realPath, std::vector<std::string>& names,
                           std::vector<DirectoryRef>& listings) {
  names.clear();
  listings.clear();
  if (root_.empty() || realPath.substr(0, root_.size()) != root_) return false;
  std::string_view rest = realPath.substr(root_.size());
  if (!rest.empty() && !IsHostSeparator(rest[0]) && !IsHostSeparator(root_.back())) return false;
  std::shared_ptr<HostDirectory> dir;
  if (ReadRoot(dir) != kDosSuccess) return false;
  listings.push_back(dir);
  while (!rest.empty()) {
    while (!rest.empty() && IsHostSeparator(rest[0])) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !IsHostSeparator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(component.size());
    std::size_t found = dir->entries.size();
    for (std::size_t i = 0; i < dir->entries.size(); ++i) {
      if ((dir->entries[i].attribute & kDirectory) && dir->HostNameOf(i) == component) {
        found = i;
        break;
      }
    }
    if (found == dir->entries.size()) return false;
    names.emplace_back(dir->entries[found].Name());
    std::shared_ptr<HostDirectory> child;
    if (ReadChild(*dir, found, child, reader_, nullptr, kForTheWalk) != kDosSuccess) {
      // A last folder that cannot be read still has its DOS name; searches
      // of it then fail as they would by that name.
      while (!rest.empty() && IsHostSeparator(rest[0])) rest.remove_prefix(1);
      return rest.empty();
    }
    listings.push_back(child);
    dir = std::move(child);
  }
  return true;
}

}  // namespace quennet
