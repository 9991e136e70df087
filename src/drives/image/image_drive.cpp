#include "drives/image/image_drive.h"

#include <utility>

namespace quennet {

class ImageDirectory : public ChainedDirectory<ImageDirectory> {
 public:
  ImageDirectory(ImageDrive& drive, std::uint64_t start) : drive_(drive), start_(start) {}

  std::int16_t OpenSubdirectory(std::size_t index, DirectoryRef& child) override {
    return drive_.OpenSubdirectory(*this, index, child);
  }
  std::uint64_t Start() const { return start_; }
  std::int64_t AllocatedBytes(std::size_t index) const override {
    return drive_.AllocatedBytesOf(entries[index].size);
  }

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
  auto dir = std::make_shared<ImageDirectory>(*this, volume_->RootStart());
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
  for (const ImageDirectory* d = &parent; d != nullptr; d = d->parent.get()) {
    if (d->Start() == start) return kSectorNotFound;
  }
  auto dir = std::make_shared<ImageDirectory>(*this, start);
  VolumeListing listing;
  const std::int16_t status = volume_->ReadDirectory(start, listing);
  dir->Take(listing, status);
  dir->parent = parent.shared_from_this();
  child = std::move(dir);
  return kDosSuccess;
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
