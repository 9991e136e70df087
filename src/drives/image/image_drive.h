// A disk image as a DOS drive, read-only: directories in on-disk order
// with their names, attributes and sizes as the volume stored them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "drives/drive.h"
#include "media/volume.h"

namespace quennet {

class ImageDirectory;

class ImageDrive : public Drive {
 public:
  // A drive over volume; status is 0 when the volume can be read, else why
  // not (volume is then null and every call fails with status).
  ImageDrive(std::unique_ptr<Volume> volume, std::int16_t status);
  // A drive that is the one open makes, made the first time it is read
  // or its status is asked for.
  using Opener = std::function<std::unique_ptr<ImageDrive>()>;
  explicit ImageDrive(Opener open);

  std::int16_t Status() const {
    Open();
    return status_;
  }

  std::int16_t OpenRoot(DirectoryRef& root) override;
  std::int64_t FreeBytes() override;

  // Bytes that data of size bytes takes on the volume, in whole units of
  // its allocation; 0 when the volume cannot tell.
  std::int64_t AllocatedBytesOf(std::int64_t size) const;
  // Reads the subdirectory that parent's entry index names.
  std::int16_t OpenSubdirectory(ImageDirectory& parent, std::size_t index, DirectoryRef& child);

 private:
  // Takes the volume and status of what open_ makes, when it is still to
  // be made (asking the status opens it too).
  void Open() const;
  // Makes chain_ the directories from the root down to dir.
  void ChainTo(ImageDirectory& dir);
  // Lets go of the chain's levels from depth down.
  void CutChain(std::size_t depth);

  // The directories from the root down to the one opened last, and how
  // many of them start where: whether a subdirectory is one of its own
  // ancestors is told without going up its chain. Held weakly: the
  // directories go when the walk lets go of them.
  struct ChainLevel {
    std::weak_ptr<ImageDirectory> directory;
    std::uint64_t start = 0;
  };
  std::vector<ChainLevel> chain_;
  std::unordered_map<std::uint64_t, std::uint32_t> chainStarts_;

  mutable std::unique_ptr<Volume> volume_;
  mutable std::int16_t status_;
  mutable Opener open_;
};

}  // namespace quennet
