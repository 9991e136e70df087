// A floppy decoded whole into memory by an archive format (ImageDisk,
// TeleDisk, CopyQM, SaveDskF): its geometry, the limit on its bytes, its
// share of the run's budget, and the sector map that marks the sectors the
// file does not hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/container.h"
#include "media/failure.h"
#include "media/sector_map_source.h"

namespace quennet {

struct FloppyGeometry {
  std::uint64_t cylinders = 0, heads = 0, sectorsPerTrack = 0;
  std::uint32_t sectorBytes = 0;

  std::uint64_t Sectors() const { return cylinders * heads * sectorsPerTrack; }
  std::uint64_t Bytes() const { return Sectors() * sectorBytes; }
  // The sector's place on the disk; sector counts from 0 within its track.
  std::uint64_t Index(std::uint64_t cylinder, std::uint64_t head, std::uint64_t sector) const {
    return (cylinder * heads + head) * sectorsPerTrack + sector;
  }
  // "80 cylinders, 2 heads, 18 sectors of 512 bytes"
  std::string Text() const { return FloppyGeometryText(cylinders, heads, sectorsPerTrack, sectorBytes); }
};

// How a format says its disk is larger than a floppy may be. The first is
// the one every refusal of size uses; the others are the words two older
// readers have always given, kept as they are.
enum class FloppyTooLarge {
  kImageLargerThan,  // "<name> image larger than <most> is not supported"
  kImageOf,          // "<name> image of <bytes>, more than a floppy's <most>: not read"
  kHeaderClaims,     // "<name> header claims a disk of <bytes>, more than a floppy's <most>"
};

// "<n> sector(s) missing", "<n> sector(s) not saved": as --drives says them.
std::string SectorsMissingText(std::uint64_t n);
std::string SectorsNotSavedText(std::uint64_t n);

class FloppyImage {
 public:
  FloppyImage(std::string_view name, const FloppyGeometry& geometry) : name_(name), geometry_(geometry) {}
  const FloppyGeometry& Geometry() const { return geometry_; }

  // Fails, in the words given, when the disk holds more than most bytes.
  Failure WithinLimit(std::uint64_t most, FloppyTooLarge words) const;

  // Why room (taken by InflationRoom) cannot hold what was decoded: too
  // large for one image, or for what the run's others left.
  Failure TooLargeFor(const ContainerLimits& limits, const BudgetShare& room) const;

  // Lays the disk out in memory, every sector not held, once the budget
  // has room for it beside alsoHeld bytes still decoded: room is a share
  // taken by InflationRoom when given, else the disk's bytes are taken as a
  // table the image keeps. Fails when there is no room.
  Failure Allocate(const ContainerLimits& limits, BudgetShare room, std::uint64_t alsoHeld);
  Failure AllocateAsTable(const ContainerLimits& limits);

  // After Allocate: the disk's bytes, and whether the file holds a sector.
  unsigned char* Bytes() { return disk_.data(); }
  unsigned char* SectorBytes(std::uint64_t index) { return disk_.data() + index * geometry_.sectorBytes; }
  bool Held(std::uint64_t index) const { return held_[static_cast<std::size_t>(index)]; }
  void Hold(std::uint64_t index) { held_[static_cast<std::size_t>(index)] = true; }
  // Marks the first count sectors held.
  void HoldFirst(std::uint64_t count);

  // The disk as a byte source, holding its share of the budget; the image
  // is empty afterwards.
  std::shared_ptr<SectorMapSource> Finish();

 private:
  std::string name_;
  FloppyGeometry geometry_;
  std::vector<unsigned char> disk_;
  std::vector<bool> held_;
  BudgetShare share_;
};

}  // namespace quennet
