#include "drives/image/image_drive.h"

#include <utility>

namespace quennet {

class ImageDirectory : public ChainedDirectory<ImageDirectory> {
 public:
  ImageDirectory(ImageDrive& drive, std::uint64_t start, std::size_t depth)
      : drive_(drive), start_(start), depth_(depth) {}

  std::int16_t OpenSubdirectory(std::size_t index, DirectoryRef& child) override {
    return drive_.OpenSubdirectory(*this, index, child);
  }
  std::uint64_t Start() const { return start_; }
  std::size_t Depth() const { return depth_; }  // 0 for the root
  std::int64_t AllocatedBytes(std::size_t index) const override { return drive_.AllocatedBytesOf(entries[index].size); }

  // Takes what the volume read; control bytes in names are shown as "_",
  // so that no stored name can forge a line or steer a terminal.
  void Take(VolumeListing& listing, std::int16_t status) {
    for (DirEntry& e : listing.entries) {
      for (std::uint8_t i = 0; i < e.nameLength; ++i) {
        const auto c = static_cast<unsigned char>(e.name[i]);
        if (c < 0x20 || c == 0x7F) e.name[i] = '_';
      }
    }
    entries = std::move(listing.entries);
    starts = std::move(listing.starts);
    uniqueNames = listing.uniqueNames;
    ownAllocatedBytes = listing.ownAllocatedBytes;
    held_ = std::move(listing.held);
    endStatus = status == kDosSuccess ? kNoMoreFiles : status;
  }

  std::vector<std::uint64_t> starts;  // per entry, where its data starts

 private:
  BudgetShare held_;
  ImageDrive& drive_;
  std::uint64_t start_;
  std::size_t depth_;
};

ImageDrive::ImageDrive(std::unique_ptr<Volume> volume, std::int16_t status)
    : volume_(std::move(volume)), status_(volume_ ? status : (status == kDosSuccess ? kUnknownMedia : status)) {}

ImageDrive::ImageDrive(Opener open) : status_(kDosSuccess), open_(std::move(open)) {}

void ImageDrive::Open() const {
  if (!open_) return;
  const std::unique_ptr<ImageDrive> made = std::exchange(open_, nullptr)();
  status_ = made ? made->status_ : kUnknownMedia;
  if (made) volume_ = std::move(made->volume_);
}

std::int16_t ImageDrive::OpenRoot(DirectoryRef& root) {
  Open();
  if (status_ != kDosSuccess) return status_;
  auto dir = std::make_shared<ImageDirectory>(*this, volume_->RootStart(), 0);
  VolumeListing listing;
  const std::int16_t status = volume_->ReadRoot(listing);
  dir->Take(listing, status);
  root = std::move(dir);
  return kDosSuccess;
}

std::int16_t ImageDrive::OpenSubdirectory(ImageDirectory& parent, std::size_t index, DirectoryRef& child) {
  if (status_ != kDosSuccess) return status_;
  if (index >= parent.starts.size() || !(parent.entries[index].attribute & kDirectory)) return kPathNotFound;
  const std::uint64_t start = parent.starts[index];
  // A directory that holds one of its own ancestors would list forever.
  ChainTo(parent);
  if (chainStarts_.contains(start)) return kSectorNotFound;
  auto dir = std::make_shared<ImageDirectory>(*this, start, parent.Depth() + 1);
  VolumeListing listing;
  const std::int16_t status = volume_->ReadDirectory(start, listing);
  dir->Take(listing, status);
  dir->parent = parent.shared_from_this();
  chain_.push_back({dir, start});
  ++chainStarts_[start];
  child = std::move(dir);
  return kDosSuccess;
}

void ImageDrive::ChainTo(ImageDirectory& dir) {
  // A walk opens below the directory it opened last or one of that one's
  // ancestors: the chain is cut back, not made again.
  const std::size_t depth = dir.Depth();
  if (depth < chain_.size() && chain_[depth].directory.lock().get() == &dir) {
    CutChain(depth + 1);
    return;
  }
  CutChain(0);
  chain_.resize(depth + 1);
  for (ImageDirectory* d = &dir; d != nullptr; d = d->parent.get()) {
    chain_[d->Depth()] = {d->weak_from_this(), d->Start()};
    ++chainStarts_[d->Start()];
  }
}

void ImageDrive::CutChain(std::size_t depth) {
  while (chain_.size() > depth) {
    const auto at = chainStarts_.find(chain_.back().start);
    if (--at->second == 0) chainStarts_.erase(at);
    chain_.pop_back();
  }
}

std::int64_t ImageDrive::AllocatedBytesOf(std::int64_t size) const {
  const std::int64_t unit = status_ == kDosSuccess ? volume_->AllocationUnit() : 0;
  return unit == 0 || size <= 0 ? 0 : (size + unit - 1) / unit * unit;
}

std::int64_t ImageDrive::FreeBytes() {
  Open();
  return status_ == kDosSuccess ? volume_->FreeBytes() : -1;
}

}  // namespace quennet
