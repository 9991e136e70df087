#include "formats/floppy/floppy_image.h"

#include <algorithm>
#include <utility>

#include "media/size_text.h"

namespace quennet {

std::string SectorsMissingText(std::uint64_t n) { return CountOf(n, "sector") + " missing"; }
std::string SectorsNotSavedText(std::uint64_t n) { return CountOf(n, "sector") + " not saved"; }

bool FloppyImage::WithinLimit(std::uint64_t most, FloppyTooLarge words, std::string& problem) const {
  const std::uint64_t bytes = geometry_.Bytes();
  if (bytes <= most) return true;
  switch (words) {
    case FloppyTooLarge::kImageLargerThan:
      problem = name_ + " image larger than " + SizeText(most) + " is not supported";
      break;
    case FloppyTooLarge::kImageOf:
      problem = name_ + " image of " + SizeText(bytes) + ", more than a floppy's " + SizeText(most) + ": not read";
      break;
    case FloppyTooLarge::kHeaderClaims:
      problem = name_ + " header claims a disk of " + SizeText(bytes) + ", more than a floppy's " + SizeText(most);
      break;
  }
  return false;
}

std::string FloppyImage::InflationProblemFor(const ContainerLimits& limits, const BudgetShare& room) const {
  return InflationProblem(limits, room,
                          name_ + " image larger than " + SizeText(limits.maxInflatedBytes) + " is not supported");
}

bool FloppyImage::Allocate(const ContainerLimits& limits, BudgetShare room, std::uint64_t alsoHeld,
                           std::string& problem) {
  if (geometry_.Bytes() + alsoHeld > room.Bytes()) {
    problem = InflationProblemFor(limits, room);
    return false;
  }
  share_ = std::move(room);
  disk_.assign(static_cast<std::size_t>(geometry_.Bytes()), 0);
  held_.assign(static_cast<std::size_t>(geometry_.Sectors()), false);
  return true;
}

bool FloppyImage::AllocateAsTable(const ContainerLimits& limits, std::string& problem) {
  if (Failure refused = TakeTableRoom(limits, geometry_.Bytes(), share_)) {
    problem = std::move(refused.reason);
    return false;
  }
  disk_.assign(static_cast<std::size_t>(geometry_.Bytes()), 0);
  held_.assign(static_cast<std::size_t>(geometry_.Sectors()), false);
  return true;
}

void FloppyImage::HoldFirst(std::uint64_t count) {
  std::fill_n(held_.begin(), static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(count, held_.size())), true);
}

std::shared_ptr<SectorMapSource> FloppyImage::Finish() {
  share_.Keep(geometry_.Bytes());
  return std::make_shared<SectorMapSource>(std::move(disk_), geometry_.sectorBytes, std::move(held_),
                                           std::move(share_));
}

}  // namespace quennet
